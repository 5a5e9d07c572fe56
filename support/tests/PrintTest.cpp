// Byte-exact results of the print engine: directives, flags, width and
// precision, 64-bit slots, status/GUID/time texts, line breaks, truncation,
// 16-bit output, and the entry assertions.
#include "support/Print.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/tests/ConsoleFixture.h"

namespace {

using supporttest::ConsoleFixture;
using supporttest::ReportOf;

// The cast goes through the pointer-sized UINTN before it narrows to 32 bits. The engine gets the
// right text back only while addresses fit in one 4-byte slot, so these tests depend on a target
// with such addresses.
UINT32 Ptr(const void *pointer) { return (UINT32)(UINTN)pointer; }

// 1C C5 35 72 80 0C AB 4C 87 AC 3B 08 4A 63 04 B1 in memory.
const EFI_GUID kGuid = {0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
// The first three fields print as numbers, so their little-endian bytes come out reversed: 1C C5
// 35 72 reads 7235C51C. The last eight bytes print in memory order, with a dash after the second.
const char kGuidText[] = "7235C51C-0C80-4CAB-87AC-3B084A6304B1";
// Seconds, nanoseconds, time zone and daylight are nonzero on purpose: the expected text
// "03/09/2024  07:05" shows that none of them reaches the output.
const EFI_TIME kTime = {2024, 3, 9, 7, 5, 59, 0, 123456789, -60, 1, 0};
// A two-digit year shows the zero fill to four digits: 12 prints as 0012.
const EFI_TIME kLateTime = {12, 12, 31, 23, 59, 0, 0, 0, 0, 0, 0};

// Calls the engine the way every caller does, through a variadic entry point,
// with the given 4-byte argument slots (unused trailing slots are ignored).
UINTN FormatSlots(void *buffer, UINTN size, UINTN flags, const char *format,
                  std::vector<UINT32> s) {
  // The call below passes a fixed 16 arguments, so a shorter list is filled with zeros and a
  // longer one would lose its tail. The vector is taken by value, which leaves the caller's slots
  // unchanged.
  s.resize(16, 0);
  return FormatValue(buffer, size, flags, format, s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7],
                     s[8], s[9], s[10], s[11], s[12], s[13], s[14], s[15]);
}

// 8-bit output into a 256-byte buffer; checks the terminator at the result.
std::string Print8(const char *format, const std::vector<UINT32> &slots, UINTN size = 256) {
  // The array is larger than the default size of 256, and a size passed in must not exceed 300.
  // Filling it with a nonzero byte means a zero found at buffer[length] was stored by the engine
  // and was not there before.
  char buffer[300];
  memset(buffer, 0x7E, sizeof buffer);
  UINTN length = FormatSlots(buffer, size, 0, format, slots);
  EXPECT_LT(length, size);
  EXPECT_EQ(buffer[length], '\0') << format;
  // Built from the returned length and not from the terminator, so a wrong return value shows up
  // as a wrong text.
  return std::string(buffer, length);
}

// The 16-bit counterpart of Print8. Both size and the returned length count CHAR16 units, not
// bytes, so size must stay within the 80 elements of the array.
std::u16string Print16(const char *format, const std::vector<UINT32> &slots, UINTN size = 64) {
  CHAR16 buffer[80];
  for (auto &c : buffer) c = 0x7E7E;
  UINTN length = FormatSlots(buffer, size, WIDE_OUTPUT, format, slots);
  EXPECT_LT(length, size);
  EXPECT_EQ(buffer[length], 0) << format;
  return std::u16string(buffer, length);
}

// One row of a table test. The slots are listed in the order the directives consume them: a "*"
// takes its slot before the value, and a 64-bit value fills two entries, low half first.
struct PrintCase {
  const char *format;
  std::vector<UINT32> slots;
  std::string expected;
};

// EXPECT keeps going after a mismatch, so one run reports every failing row. The format is added
// to the message because the rows have no names.
void CheckCases(const std::vector<PrintCase> &cases) {
  for (const auto &c : cases) {
    EXPECT_EQ(Print8(c.format, c.slots), c.expected) << "format \"" << c.format << "\"";
  }
}

// A sign goes before the zero fill and counts toward the width: -42 with %05d gives "-0042". A
// precision turns zero fill off, so 7 with %08.3d becomes "007" after five blanks. "-" also beats
// "0", "+" beats a blank, and %u ignores "+" but honours the blank. Precision 0 with value 0
// prints no digits, though a requested sign stays.
TEST(PrintDecimal, WidthPrecisionSignAndZeroFill) {
  CheckCases({
      {"%d|%5d|%-5d|", {42, 42, 42}, "42|   42|42   |"},
      {"%05d", {(UINT32)-42}, "-0042"},
      {"%+5d", {42}, "  +42"},
      {"% d", {42}, " 42"},
      {"% d", {(UINT32)-42}, "-42"},
      {"%+ d|% +d", {5, 5}, "+5|+5"},
      {"%+d", {0}, "+0"},
      {"%.4d", {42}, "0042"},
      {"%5.3d", {7}, "  007"},
      {"%.05d", {7}, "00007"},
      {"%-05d|", {7}, "7    |"},
      {"%--5d|", {1}, "1    |"},
      {"%+08d", {42}, "+0000042"},
      {"%08.3d|", {7}, "     007|"},
      {"%.3d", {123456}, "123456"},
      {"%d", {0}, "0"},
      {"%.0d|", {0}, "|"},
      {"%+.0d", {0}, "+"},
      // The precision counts digits only; a sign or blank comes on top.
      {"%.3d|%+.3d|% 6.3d|", {(UINT32)-5, 5, 5}, "-005|+005|   005|"},
      // Flags, width and precision end with their directive.
      {"%-+,7d|%5d|%d|%.3d|%d|", {1234, 2, 1234, 7, 7}, "+1,234 |    2|1234|007|7|"},
      {"%5.0d|", {0}, "     |"},
      {"%.0d", {5}, "5"},
      {"%d", {0xFFFFFFFF}, "-1"},
      {"%d", {0x80000000}, "-2147483648"},
      {"%u", {0xFFFFFFFF}, "4294967295"},
      {"% u", {5}, " 5"},
      {"%+u", {5}, "5"},
      {"%05u", {42}, "00042"},
  });
}

// With ",", zero fill and precision have no effect: 1234 with %,08d is padded with blanks, and 0
// with %,.0d still prints "0". The commas count toward the width: 123456 has six digits and one
// comma, so %,8d adds one blank. 123 needs no comma, so %,4d adds one blank too.
TEST(PrintDecimal, CommaGroups) {
  CheckCases({
      {"%,d", {1234567}, "1,234,567"},
      {"%,d", {(UINT32)-1234}, "-1,234"},
      {"%,08d", {1234}, "   1,234"},
      {"%,.6d", {1234}, "1,234"},
      {"%,.0d", {0}, "0"},
      {"%,d|%,d|%,d", {0, 123, 1234}, "0|123|1,234"},
      {"%,d", {100000}, "100,000"},
      {"%,u", {0xFFFFFFFF}, "4,294,967,295"},
      {"%+,d", {1234}, "+1,234"},
      {"%,10d|", {1234}, "     1,234|"},
      {"%-,10d|", {(UINT32)-1234}, "-1,234    |"},
      // Digit counts that are whole groups: the commas counted for the width.
      {"%,4d|", {123}, " 123|"},
      {"%,8d|", {123456}, " 123,456|"},
  });
}

// %x pads with blanks unless "0" is given, while %X fills with zeros up to the width by itself.
// Left alignment or a precision stops zero fill, "," does nothing, and "+" or a blank is still put
// in front of the digits.
TEST(PrintHexadecimal, UppercaseDigitsPrefixesAndFill) {
  CheckCases({
      {"%x", {255}, "FF"},
      {"%x", {0}, "0"},
      {"%x", {0x80000000}, "80000000"},
      {"%X", {0xFFFFFFFF}, "FFFFFFFF"},
      {"%8x", {0xABCD}, "    ABCD"},
      {"%8X", {0xABCD}, "0000ABCD"},
      {"%-8X|", {0xABCD}, "ABCD    |"},
      {"%08x", {0xAB}, "000000AB"},
      {"%-08x|", {0x12}, "12      |"},
      {"%+x", {0x1234}, "+1234"},
      {"% x", {0x12}, " 12"},
      {"%+08x", {0x12}, "+0000012"},
      {"%,x", {0x123456}, "123456"},
      {"%08.3x", {0xA}, "     00A"},
      {"%.0x|", {0}, "|"},
      {"%.4X", {0xA}, "000A"},
  });
}

// %p fills with zeros up to its width without a "0" flag and drops "+" and blank. "l" does not
// widen it: in "%lp|%d" the pointer takes one slot, which leaves 5 for %d.
TEST(PrintPointer, ThirtyTwoBitsZeroFilledWithoutPrefixes) {
  CheckCases({
      {"%p", {0x1234}, "1234"},
      {"%08p", {0x1234}, "00001234"},
      {"%8p|", {0x1234}, "00001234|"},
      {"%-8p|", {0x1234}, "1234    |"},
      {"%+p", {0x1234}, "1234"},
      {"% p", {0x1234}, "1234"},
      {"%lp|%d", {0x1234, 5}, "1234|5"},
      {"%p", {0xFFFFFFFF}, "FFFFFFFF"},
  });
}

// The slots {1, 2, 3} with "%lx|%x" show the order: low half 1 and high half 2 form 0x200000001,
// and %x then reads 3. "L" behaves like "l". A low half of 0xFFFFFFFF with a zero high half is
// 4294967295, not -1, so the sign comes from the high half.
TEST(PrintLong, SixtyFourBitValuesTakeTwoSlotsLowHalfFirst) {
  CheckCases({
      {"%lx", {0xFFFFFFFF, 0xFFFFFFFF}, "FFFFFFFFFFFFFFFF"},
      {"%ld", {0, 0x80000000}, "-9223372036854775808"},
      {"%lu", {0xFFFFFFFF, 0xFFFFFFFF}, "18446744073709551615"},
      {"%Lx", {0x89ABCDEF, 0x01234567}, "123456789ABCDEF"},
      {"%ld", {0xFFFFFFFF, 0xFFFFFFFF}, "-1"},
      {"%ld", {0xFFFFFFFF, 0}, "4294967295"},
      {"%,ld", {0xFFFFFFFF, 0x7FFFFFFF}, "9,223,372,036,854,775,807"},
      {"%lx|%x", {1, 2, 3}, "200000001|3"},
      {"%016lX", {5, 0}, "0000000000000005"},
      {"%Ld|%Lu", {0, 1, 0, 1}, "4294967296|4294967296"},
  });
}

// The 64-bit arguments here are real C++ 64-bit values: this pins that the
// compiler passes them in two slots, low half first, as the engine reads them.
TEST(PrintLong, CompilerPassesSixtyFourBitArgumentsAsTwoSlots) {
  // The 7 and "end" after the three 64-bit values are the check on slot counts: if any of those
  // values took more or fewer than two slots, both would be read from the wrong place.
  char buffer[256];
  UINTN length = FormatAscii(buffer, sizeof buffer, "%lx|%ld|%Lu|%d|%a", 0x0123456789ABCDEFull,
                             (long long)0x8000000000000000ull, 768ull, 7, "end");
  EXPECT_EQ(std::string(buffer, length), "123456789ABCDEF|-9223372036854775808|768|7|end");
}

// The "*" slots come before the value, width first and then precision. A negative width does not
// mean left alignment here: 0xFFFFFFFB is -5, and 42 prints with no padding.
TEST(PrintWidthFromArguments, StarTakesASlotForWidthOrPrecision) {
  CheckCases({
      {"%*d|", {6, 42}, "    42|"},
      {"%*d|", {0xFFFFFFFB, 42}, "42|"},
      {"%.*d", {4, 7}, "0007"},
      {"%*.*d|", {6, 3, 7}, "   007|"},
      {"%-*d|", {4, 7}, "7   |"},
      {"%0*d", {5, 42}, "00042"},
      {"%.*a|", {2, Ptr("abc")}, "ab|"},
      {"%4294967298d|", {7}, " 7|"},  // 32-bit arithmetic: the width wraps to 2
  });
}

// A precision sets an exact length for texts: longer ones are cut and shorter ones get blanks on
// the left. So "ab" with %-8.5a becomes three blanks and "ab", then three more blanks to reach
// width 8. Width alone never cuts, and "0" does not put zeros before a text. The replacement for a
// null pointer follows the same rules: its 13 characters get two blanks at width 15.
TEST(PrintText, PrecisionCutsAndFillsTexts) {
  const char16_t *wide = u"abcdef";
  CheckCases({
      {"%a", {Ptr("hello")}, "hello"},
      {"%a|", {Ptr("")}, "|"},
      {"%3a|", {Ptr("")}, "   |"},
      {"%.2a|", {Ptr("abc")}, "ab|"},
      {"%.5a|", {Ptr("ab")}, "   ab|"},
      {"%-8.5a|", {Ptr("ab")}, "   ab   |"},
      {"%05a|", {Ptr("ab")}, "   ab|"},
      {"%8a|", {Ptr("ab")}, "      ab|"},
      {"%-4a|", {Ptr("ab")}, "ab  |"},
      {"%.0a|", {Ptr("abc")}, "|"},
      {"%1a|", {Ptr("abc")}, "abc|"},
      {"%s|%S", {Ptr(u"wide"), Ptr(u"Wide")}, "wide|Wide"},
      {"%.3s|", {Ptr(wide)}, "abc|"},
      {"%6s|", {Ptr(u"ab")}, "    ab|"},
      {"%a", {0}, "<null string>"},
      {"%s", {0}, "<null string>"},
      {"%S", {0}, "<null string>"},
      {"%.4a|", {0}, "<nul|"},
      {"%15s|", {0}, "  <null string>|"},
  });
}

// The character is laid out as a text of length one, so width pads it and precision 0 removes it.
TEST(PrintText, CharacterIsOneSixteenBitUnit) {
  CheckCases({
      {"%c", {0x41}, "A"},
      {"%c|", {0}, " |"},
      {"%3c|", {0x41}, "  A|"},
      {"%-3c|", {0x42}, "B  |"},
      {"%c", {0xFFFF0042}, "B"},  // only the low 16 bits
      {"%c", {0x20AC}, "\xAC"},   // 8-bit output keeps the low byte
      {"%.0c|", {0x41}, "|"},
  });
}

// An unknown type prints its own character as a one-character text under the parsed width and
// precision. It takes no slot, so in "%i|%d" the 7 still belongs to %d. When the format ends
// inside a directive the text is empty: a width still yields blanks, while a precision alone
// yields nothing.
TEST(PrintUnknown, DirectivesTheEngineDoesNotKnowPrintThemselves) {
  CheckCases({
      {"%%", {}, "%"},
      {"%q", {}, "q"},
      {"%i|%d", {7}, "i|7"},
      {"%D|%d", {7}, "D|7"},
      {"%5%|", {}, "    %|"},
      {"%-3q|", {}, "q  |"},
      {"%.0q|", {}, "|"},
      {"abc%", {}, "abc"},
      {"abc%5", {}, "abc     "},
      {"abc%-3", {}, "abc   "},
      {"abc%.3", {}, "abc"},
      {"\xE9\x80~", {}, "\xE9\x80~"},
  });
}

// The second row places a directive and a line break between runs of literals, so it checks that
// copying stops and resumes at the exact character. Only the line break changes, into CR LF.
TEST(PrintLiterals, LongRunsWithControlCodesAndHighBytesPassUnchanged) {
  CheckCases({
      {"col\tumn\x01\x1F and more text with no directive\x7F\x80\xFF!", {},
       "col\tumn\x01\x1F and more text with no directive\x7F\x80\xFF!"},
      {"0123456789abcdef%d0123456789abcdef\n01234567", {5},
       "0123456789abcdef50123456789abcdef\r\n01234567"},
      {"$$$$$$$$&&&&&&&&%%", {}, "$$$$$$$$&&&&&&&&%"},
  });
}

// LF, LF CR and CR LF each count as one break, while a lone CR is copied as it is. Pairs are taken
// from the left: "\n\r\n" is LF CR followed by LF, hence two breaks. As a directive's type, a
// break is a two-character text, so %5 puts three blanks before CR LF and %.1 cuts it to CR.
TEST(PrintLineBreaks, EveryBreakLeavesAsCrLf) {
  CheckCases({
      {"a\nb", {}, "a\r\nb"},
      {"a\n\rb", {}, "a\r\nb"},
      {"a\r\nb", {}, "a\r\nb"},
      {"a\rb", {}, "a\rb"},
      {"a%5\nb", {}, "a   \r\nb"},
      {"\n\n", {}, "\r\n\r\n"},
      {"\r\r\n", {}, "\r\r\n"},
      {"\n\r\n", {}, "\r\n\r\n"},
      {"%\r\n|", {}, "\r\n|"},
      {"%-4\r|", {}, "\r   |"},
      {"a%.1\nb", {}, "a\rb"},
      {"x\n", {}, "x\r\n"},
  });
}

// Every row of both status tables.
struct StatusRow {
  UINT32 code;
  const char *text;
};
// Success and warnings run from 0 to 5, errors from 0x80000001 to 0x80000021, both without gaps.
// The reserved texts carry the low part in decimal: 0x1D is 29. A row added to the engine's tables
// needs one here, and may also turn a code used in CodesWithoutRowPrintAsEightHexDigits into a
// known one.
constexpr StatusRow kStatusRows[] = {
    {0x00000000, "Success"}, {0x00000001, "Warning Unknown Glyph"},
    {0x00000002, "Warning Delete Failure"}, {0x00000003, "Warning Write Failure"},
    {0x00000004, "Warning Buffer Too Small"}, {0x00000005, "Warning Stale Data"},
    {0x80000001, "Load Error"}, {0x80000002, "Invalid Parameter"},
    {0x80000003, "Unsupported"}, {0x80000004, "Bad Buffer Size"},
    {0x80000005, "Buffer Too Small"}, {0x80000006, "Not Ready"},
    {0x80000007, "Device Error"}, {0x80000008, "Write Protected"},
    {0x80000009, "Out of Resources"}, {0x8000000A, "Volume Corrupt"},
    {0x8000000B, "Volume Full"}, {0x8000000C, "No Media"},
    {0x8000000D, "Media changed"}, {0x8000000E, "Not Found"},
    {0x8000000F, "Access Denied"}, {0x80000010, "No Response"},
    {0x80000011, "No mapping"}, {0x80000012, "Time out"},
    {0x80000013, "Not started"}, {0x80000014, "Already started"},
    {0x80000015, "Aborted"}, {0x80000016, "ICMP Error"},
    {0x80000017, "TFTP Error"}, {0x80000018, "Protocol Error"},
    {0x80000019, "Incompatible Version"}, {0x8000001A, "Security Violation"},
    {0x8000001B, "CRC Error"}, {0x8000001C, "End of Media"},
    {0x8000001D, "Reserved (29)"}, {0x8000001E, "Reserved (30)"},
    {0x8000001F, "End of File"}, {0x80000020, "Invalid Language"},
    {0x80000021, "Compromised Data"},
};

TEST(PrintStatus, EveryTableRow) {
  for (const auto &row : kStatusRows) {
    // std::hex applies to the failure message, so a mismatch names the code in the same notation
    // as the table.
    EXPECT_EQ(Print8("%r", {row.code}), row.text) << std::hex << row.code;
  }
}

// 6 and 0x80000022 lie just past the two tables. The whole code must match: 0x21 has a text only
// with the top bit set, and 0xA0000002 is not taken for 0x80000002 because of its extra bit. The
// digits are then handled as text, so %10r pads them with blanks, not zeros.
TEST(PrintStatus, CodesWithoutRowPrintAsEightHexDigits) {
  CheckCases({
      {"%r", {6}, "00000006"},
      {"%r", {0x21}, "00000021"},
      {"%r", {0x7FFFFFFF}, "7FFFFFFF"},
      {"%r", {0x80000000}, "80000000"},
      {"%r", {0x80000022}, "80000022"},
      {"%r", {0xA0000002}, "A0000002"},
      {"%r", {0xFFFFFFFF}, "FFFFFFFF"},
      {"%-20r|", {0x80000002}, "Invalid Parameter   |"},
      {"%.3r|", {0x8000000E}, "Not|"},
      {"%10r|", {6}, "  00000006|"},
      {"%lr|%d", {0x8000000E, 9}, "Not Found|9"},  // one slot even with "l"
  });
}

TEST(PrintGuidAndTime, RegistryFormAndDateText) {
  // One byte past a 4-aligned start is an odd address, and 17 bytes leave room for the 16-byte
  // GUID there. The engine has to format a GUID that is not aligned for its 32-bit field.
  alignas(4) UINT8 misaligned[17];
  memcpy(misaligned + 1, &kGuid, sizeof kGuid);
  CheckCases({
      {"%g", {Ptr(&kGuid)}, kGuidText},
      {"%g", {Ptr(misaligned + 1)}, kGuidText},
      {"%.8g|", {Ptr(&kGuid)}, "7235C51C|"},
      {"%40g|", {Ptr(&kGuid)}, std::string("    ") + kGuidText + "|"},
      {"%g", {0}, "<null guid>"},
      {"%t", {Ptr(&kTime)}, "03/09/2024  07:05"},
      {"%t", {Ptr(&kLateTime)}, "12/31/0012  23:59"},
      {"%t", {0}, "<null time>"},
      {"%-12t|", {0}, "<null time> |"},
  });
}

// One row of the truncation test. The size counts the terminator, so expected holds at most size -
// 1 characters.
struct LimitCase {
  const char *format;
  std::vector<UINT32> slots;
  UINTN size;
  std::string expected;
};

// A piece that does not fit is cut in the middle, not dropped: 0xAB with %08x would be "000000AB",
// and size 5 keeps "0000". A line break can be split the same way, leaving only its CR.
TEST(PrintLimits, OutputIsCutBeforeTheLastSlot) {
  const std::vector<LimitCase> cases = {
      {"Hello, world", {}, 6, "Hello"},
      {"Hello", {}, 1, ""},
      {"Hello", {}, 5, "Hell"},
      {"Hello", {}, 6, "Hello"},
      {"ab%5dcd", {1}, 6, "ab   "},
      {"%r", {0x8000000E}, 5, "Not "},
      {"%,d", {1234567}, 6, "1,234"},
      {"%g", {Ptr(&kGuid)}, 12, "7235C51C-0C"},
      {"a\nb", {}, 3, "a\r"},
      {"%-6d|", {1}, 4, "1  "},
      {"%08x", {0xAB}, 5, "0000"},
  };
  for (const auto &c : cases) {
    // Every size in the table must stay below 64, since the element at index size is read
    // afterwards to see that its fill byte survived.
    char buffer[64];
    memset(buffer, 0x7E, sizeof buffer);
    UINTN length = FormatSlots(buffer, c.size, 0, c.format, c.slots);
    EXPECT_EQ(std::string(buffer, length), c.expected) << c.format << " size " << c.size;
    EXPECT_EQ(buffer[length], '\0') << c.format;
    EXPECT_EQ(buffer[c.size], 0x7E) << c.format << ": stored past the buffer";
  }
}

// With size 0 neither a null buffer nor a null format is reported, and the result is 0. An
// overlong format is still an assertion at size 0, as BadArgumentsAreAssertionsInOrder shows.
TEST(PrintLimits, BufferSizeZeroStoresNothingEvenWithNullPointers) {
  fakes::ProcessorDouble cpu;  // any assertion would touch it
  char buffer[4] = {1, 2, 3, 4};
  EXPECT_EQ(FormatSlots(buffer, 0, 0, "Hello", {}), 0u);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(FormatSlots(nullptr, 0, 0, nullptr, {}), 0u);
  EXPECT_EQ(FormatSlots(nullptr, 0, WIDE_OUTPUT, "abc", {}), 0u);
  EXPECT_TRUE(cpu.trace.empty());
}

TEST(PrintLimits, FullBufferReadsNoFurtherArguments) {
  char buffer[8];
  // The second pointer is not valid memory: reading it would crash.
  EXPECT_EQ(FormatSlots(buffer, 4, 0, "%a%a", {Ptr("abcdef"), 1}), 3u);
  EXPECT_STREQ(buffer, "abc");
}

TEST(PrintLimits, FormatEndingOnAPageEndIsReadNoFurther) {
  supporttest::GuardedPage page;
  // The changing length moves the start of the text, so a scan that reads several bytes at once
  // would meet many different alignments. Up to 39 characters and a terminator fit in the 64-byte
  // buffer, so no result is cut.
  for (size_t length = 1; length < 40; ++length) {
    char buffer[64];
    EXPECT_EQ(FormatSlots(buffer, sizeof buffer, 0, page.TextAtEnd(length, 'f'), {}), length);
    EXPECT_EQ(std::string(buffer), std::string(length, 'f'));
  }
}

// The byte 0xE9 must become U+00E9. Widening it as a signed char would give 0xFFE9 instead, and
// both literals in the format and %a arguments could go wrong that way.
TEST(PrintWideOutput, EightBitTextIsZeroExtended) {
  EXPECT_EQ(Print16("%a", {Ptr("\xE9")}), u"\u00E9");
  EXPECT_EQ(Print16("\xE9%a", {Ptr("x")}), u"\u00E9x");
  EXPECT_EQ(Print16("%s|%c", {Ptr(u"\u20AC"), 0x20AC}), u"\u20AC|\u20AC");
  EXPECT_EQ(Print16("%5d|%-3x|\n", {42, 0xA}), u"   42|A  |\r\n");
  EXPECT_EQ(Print16("%r", {0x8000000E}), u"Not Found");
  EXPECT_EQ(Print16("%a", {0}), u"<null string>");
}

// The high byte of each unit is dropped without a replacement character: U+20AC leaves AC and
// U+0141 leaves 41, which is the letter A.
TEST(PrintWideOutput, SixteenBitTextKeepsTheLowByteInEightBitOutput) {
  EXPECT_EQ(Print8("%s", {Ptr(u"\u20AC\u0141")}), "\xAC\x41");
}

// Size 4 means three characters and a terminator, eight bytes in all. If it were taken as bytes,
// only one character would fit.
TEST(PrintWideOutput, CutCountsSixteenBitCharacters) {
  CHAR16 buffer[8];
  for (auto &c : buffer) c = 0x7E7E;
  EXPECT_EQ(FormatSlots(buffer, 4, WIDE_OUTPUT, "abcdef", {}), 3u);
  EXPECT_EQ(std::u16string(buffer, 4), std::u16string(u"abc\0", 4));
  EXPECT_EQ(buffer[4], 0x7E7E);
}

class FormatWideTest : public ConsoleFixture {};

// FormatWide takes its size in bytes, unlike FormatValue, which counts characters. So 32 bytes are
// 16 units, or 15 characters and the terminator, and the 17th element acts as a guard. Size 3
// gives one whole unit, which holds only the terminator.
TEST_F(FormatWideTest, ResolutionLabelInThirtyTwoBytes) {
  CHAR16 buffer[17];
  for (auto &c : buffer) c = 0x7E7E;
  EXPECT_EQ(FormatWide(buffer, 32, "%Ldx%Ld", 1024ull, 768ull), 8u);
  EXPECT_EQ(std::u16string(buffer, 9), std::u16string(u"1024x768\0", 9));
  EXPECT_EQ(FormatWide(buffer, 32, "%a", "abcdefghijklmnopqrstuvwxyz"), 15u);
  EXPECT_EQ(std::u16string(buffer, 16), std::u16string(u"abcdefghijklmno\0", 16));
  EXPECT_EQ(buffer[16], 0x7E7E);
  // An odd byte count ignores the last byte.
  EXPECT_EQ(FormatWide(buffer, 33, "%a", "abcdefghijklmnopqrstuvwxyz"), 15u);
  EXPECT_EQ(buffer[16], 0x7E7E);
  EXPECT_EQ(FormatWide(buffer, 3, "%a", "abc"), 0u);
  EXPECT_EQ(buffer[0], 0);
}

TEST_F(FormatWideTest, OddBufferAddressIsAnAssertion) {
  // The 2-byte alignment makes storage + 1 odd for certain, and 34 bytes cover the 32 passed as
  // size plus one on either side.
  alignas(2) UINT8 storage[34];
  memset(storage, 0x7E, sizeof storage);
  CHAR16 *odd = reinterpret_cast<CHAR16 *>(storage + 1);
  // Until releaseHalt is set, a failed assertion ends in a Halted exception, which stands for the
  // processor stopping. The report is already on the console by then and is compared next.
  EXPECT_THROW(FormatWide(odd, 32, "abc"), fakes::Halted);
  EXPECT_EQ(cpu.console, ReportOf("support/Print.cpp", "ASSERT((((UINTN) (StartOfBuffer))",
                                  "(((UINTN) (StartOfBuffer)) & 0x01) == 0"));
  // Released by a debugger, it returns 0 without storing anything.
  cpu.releaseHalt = true;
  EXPECT_EQ(FormatWide(odd, 32, "abc"), 0u);
  for (UINT8 byte : storage) EXPECT_EQ(byte, 0x7E);
}

class PrintEntryChecks : public ConsoleFixture {};

// One bad call and the report it must produce. nullBuffer selects between a null pointer and the
// shared array big.
struct EntryCase {
  bool nullBuffer;
  const char *format;
  UINTN size;
  UINTN flags;
  const char *snippet;  // source line of the check in support/Print.cpp
  const char *text;     // expression text in the report
};

TEST_F(PrintEntryChecks, BadArgumentsAreAssertionsInOrder) {
  static std::string longFormat(PCD_MAXIMUM_ASCII_STRING_LENGTH + 1, 'x');
  // Two elements more than the limit, so even the row that passes a size of limit + 1 describes
  // memory that exists.
  static std::vector<char> big(PCD_MAXIMUM_ASCII_STRING_LENGTH + 2, 0x7E);
  // The report shows the expression after macro expansion, which is why the limit appears under
  // its _gPcd_ name and NULL as ((void *) 0). Changing the wording of a check or its macros means
  // changing these strings.
  const char *lengthText =
      "(AsciiStrnLenS (Format, (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength) + 1) <= "
      "(_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))";
  // The row with both pointers null expects only the Buffer report, which fixes the order of those
  // two checks. The overlong format is reported for size 0 and for 16-bit output as well, so
  // neither case skips the length check.
  const EntryCase cases[] = {
      {true, "abc", 10, 0, "ASSERT((Buffer != NULL))", "(Buffer != ((void *) 0))"},
      {true, nullptr, 10, 0, "ASSERT((Buffer != NULL))", "(Buffer != ((void *) 0))"},
      {false, nullptr, 10, 0, "ASSERT((Format != NULL))", "(Format != ((void *) 0))"},
      {false, "abc", PCD_MAXIMUM_ASCII_STRING_LENGTH + 1, 0, "ASSERT((BufferSize <=",
       "(BufferSize <= (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength))"},
      {false, longFormat.c_str(), 10, 0, "DEBUG_TEXT(FORMAT_LENGTH_IN_BOUNDS)", lengthText},
      {false, longFormat.c_str(), 0, 0, "DEBUG_TEXT(FORMAT_LENGTH_IN_BOUNDS)", lengthText},
      {false, longFormat.c_str(), 10, WIDE_OUTPUT, "DEBUG_TEXT(FORMAT_LENGTH_IN_BOUNDS)", lengthText},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    cpu.console.clear();
    void *buffer = c.nullBuffer ? nullptr : big.data();
    // The previous row left releaseHalt set, and without this reset the call would return instead
    // of throwing. The console is cleared before each of the two calls so that each comparison
    // sees one report only.
    cpu.releaseHalt = false;
    EXPECT_THROW(FormatSlots(buffer, c.size, c.flags, c.format, {}), fakes::Halted);
    std::string report = ReportOf("support/Print.cpp", c.snippet, c.text);
    EXPECT_EQ(cpu.console, report);
    // If a debugger releases the halt: one report, result 0, nothing stored.
    cpu.console.clear();
    cpu.releaseHalt = true;
    EXPECT_EQ(FormatSlots(buffer, c.size, c.flags, c.format, {}), 0u);
    EXPECT_EQ(cpu.console, report);
    EXPECT_EQ(big[0], 0x7E);
  }
}

TEST_F(PrintEntryChecks, LimitsThatPass) {
  // A format of exactly the longest length is accepted.
  std::string format(PCD_MAXIMUM_ASCII_STRING_LENGTH, 'y');
  // Room for three characters: the call accepts the longest format and still cuts its output.
  char small[4];
  EXPECT_EQ(FormatSlots(small, sizeof small, 0, format.c_str(), {}), 3u);
  EXPECT_STREQ(small, "yyy");
  // The 8-bit size limit does not apply to 16-bit output.
  std::vector<CHAR16> wide(PCD_MAXIMUM_ASCII_STRING_LENGTH + 1);
  // One more than the limit passes here, while the same size without WIDE_OUTPUT is an assertion
  // above. The narrow call below uses exactly the limit, the largest 8-bit size accepted.
  EXPECT_EQ(FormatSlots(wide.data(), wide.size(), WIDE_OUTPUT, "ok", {}), 2u);
  std::vector<char> narrow(PCD_MAXIMUM_ASCII_STRING_LENGTH);
  EXPECT_EQ(FormatSlots(narrow.data(), narrow.size(), 0, "ok", {}), 2u);
  EXPECT_TRUE(cpu.console.empty());
}

}  // namespace
