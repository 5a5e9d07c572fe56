// Memory, string, GUID and 64-bit primitives, with the exact assertion texts
// of their argument checks. Ranges that would pass the top of the address
// space are only ever checked, never touched: the halt comes first.
#include "support/BaseMemory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/tests/ConsoleFixture.h"
#include "fakes/FixtureFixedMemory.h"

namespace {

using supporttest::ConsoleFixture;
using supporttest::ReportOf;

// Builds pointers from plain numbers, mostly near the top of the 32-bit address space, where no
// buffer of the test could lie.
void *At(UINTN address) { return reinterpret_cast<void *>(address); }

// Expected line numbers are looked up in the source when the test runs, so edits above a check do
// not break these tests. Rewording a check does, because the snippet is then no longer found.
class PrimitiveTest : public ConsoleFixture {
 protected:
  // Runs Call, expects the report of the check on the source line holding
  // Snippet, then the halt.
  template <typename Call>
  void ExpectAssertion(Call call, const char *file, const char *snippet, const char *text,
                       const char *function = "") {
    cpu.console.clear();
    EXPECT_THROW(call(), fakes::Halted) << text;
    // An empty function name requires the snippet to be on one line only in the file. Otherwise
    // the search starts below the first line holding that name and takes the first match.
    EXPECT_EQ(cpu.console, ReportOf(file, snippet, text, function));
  }
};

TEST_F(PrimitiveTest, MemZeroClearsExactlyTheRange) {
  // A null buffer is accepted as long as the length is zero.
  EXPECT_EQ(MemZero(nullptr, 0), nullptr);
  for (UINTN offset = 0; offset < 4; ++offset) {
    for (UINTN length : {1u, 3u, 4u, 7u, 9u}) {
      UINT8 bytes[20];
      // The 0xEE filling exposes a byte cleared too far on either side. The largest case, offset 3
      // with length 9, ends at byte 11 and leaves eight bytes of margin.
      memset(bytes, 0xEE, sizeof bytes);
      EXPECT_EQ(MemZero(bytes + offset, length), bytes + offset);
      for (UINTN i = 0; i < sizeof bytes; ++i) {
        EXPECT_EQ(bytes[i], (i >= offset && i < offset + length) ? 0 : 0xEE)
            << "offset " << offset << " length " << length << " byte " << i;
      }
    }
  }
  EXPECT_TRUE(cpu.console.empty());
}

TEST_F(PrimitiveTest, MemZeroChecks) {
  ExpectAssertion([] { MemZero(nullptr, 1); }, "support/Memory.cpp", "ASSERT(Buffer != NULL)",
                  "Buffer != ((void *) 0)");
  // 0x10 bytes at 0xFFFFFFF0 end exactly at the top; one more wraps.
  ExpectAssertion([] { MemZero(At(0xFFFFFFF0), 0x11); }, "support/Memory.cpp",
                  "ASSERT(Length <= (0xFFFFFFFF", "Length <= (0xFFFFFFFF - (UINTN)Buffer + 1)");
  // From the last address the room is 0xFFFFFFFF - 0xFFFFFFFF + 1 = 1 byte, so two are refused.
  ExpectAssertion([] { MemZero(At(0xFFFFFFFF), 2); }, "support/Memory.cpp",
                  "ASSERT(Length <= (0xFFFFFFFF", "Length <= (0xFFFFFFFF - (UINTN)Buffer + 1)");
}

// Released by a debugger, a failed check returns at once: nothing is read or
// written through the null pointer or across the top of the address space.
TEST_F(PrimitiveTest, ReleasedChecksTouchNothing) {
  // A failing check now returns instead of throwing, so each call below runs on to its fallback
  // result.
  cpu.releaseHalt = true;
  UINT8 bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(MemZero(nullptr, 4), nullptr);
  EXPECT_EQ(MemZero(At(0xFFFFFFF0), 0x11), At(0xFFFFFFF0));
  EXPECT_EQ(MemCopy(At(0xFFFFFFF0), bytes, 0x11), At(0xFFFFFFF0));
  EXPECT_EQ(MemCopy(bytes, At(0xFFFFFFF0), 0x11), bytes);
  // The length is zero, so the null source breaks no rule and this call adds no halt.
  EXPECT_EQ(MemCopy(bytes, nullptr, 0), bytes);
  EXPECT_EQ(MemCompare(nullptr, bytes, 4), 0);
  EXPECT_EQ(MemCompare(bytes, nullptr, 4), 0);
  EXPECT_EQ(MemCompare(bytes, At(0xFFFFFFF0), 0x11), 0);
  EXPECT_EQ(AsciiStringLength(nullptr), 0u);
  EXPECT_EQ(LoadUnaligned32(nullptr), 0u);
  EXPECT_EQ(ShiftLeft64(1, 64), 0u);
  EXPECT_EQ(bytes[0], 1);
  // Eleven calls stand above, and the zero-length copy is the one that does not halt.
  EXPECT_EQ(cpu.halts, 10u);
}

TEST_F(PrimitiveTest, MemCopyBackwardAndForwardOverlap) {
  const UINT8 start[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  UINT8 a[10];
  memcpy(a, start, sizeof a);
  // The target starts inside the source. Copied upwards byte by byte, it would read bytes already
  // overwritten and repeat 1, 2 through the range.
  EXPECT_EQ(MemCopy(a + 2, a, 6), a + 2);
  EXPECT_EQ(std::vector<UINT8>(a, a + 10), (std::vector<UINT8>{1, 2, 1, 2, 3, 4, 5, 6, 9, 10}));
  memcpy(a, start, sizeof a);
  // Here the target lies below the source, so the copy has to run the other way, from low to high
  // addresses.
  EXPECT_EQ(MemCopy(a, a + 2, 6), a);
  EXPECT_EQ(std::vector<UINT8>(a, a + 10), (std::vector<UINT8>{3, 4, 5, 6, 7, 8, 7, 8, 9, 10}));
  // Overlap by one byte at the end of the source, and no overlap at all.
  memcpy(a, start, sizeof a);
  MemCopy(a + 5, a, 5);
  EXPECT_EQ(std::vector<UINT8>(a, a + 10), (std::vector<UINT8>{1, 2, 3, 4, 5, 1, 2, 3, 4, 5}));
  // The copy fills bytes 1 to 10. The zeros at 0 and 11 show that nothing spilled over either
  // edge.
  UINT8 target[13] = {};
  MemCopy(target + 1, start, 10);
  EXPECT_EQ(memcmp(target + 1, start, 10), 0);
  EXPECT_EQ(target[0], 0);
  EXPECT_EQ(target[11], 0);
  EXPECT_EQ(MemCopy(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(MemCopy(a, a, 10), a);
}

// Every placement of two ranges in one buffer, lengths across the word steps:
// each copy must give what memmove gives. This covers both directions of an
// overlap, down to one shared byte, the adjacent ranges and the tail bytes.
TEST_F(PrimitiveTest, MemCopyGivesMemmoveForEveryOverlap) {
  for (UINTN length = 0; length <= 9; ++length) {
    for (UINTN from = 0; from <= 10; ++from) {
      for (UINTN to = 0; to <= 10; ++to) {
        UINT8 bytes[24], expected[24];
        // Each byte starts with a value of its own, so a misplaced byte cannot pass for the right
        // one. The last byte touched is 10 + 9 - 1 = 18, and the rest of the 24 reveals writes
        // past the end.
        for (UINTN i = 0; i < sizeof bytes; ++i) bytes[i] = expected[i] = UINT8(0x40 + i);
        memmove(expected + to, expected + from, length);
        EXPECT_EQ(MemCopy(bytes + to, bytes + from, length), bytes + to);
        // The whole buffer is compared, not just the target, and the first mismatch ends the test
        // rather than flooding the log.
        ASSERT_EQ(std::vector<UINT8>(bytes, bytes + 24), std::vector<UINT8>(expected, expected + 24))
            << "MemCopy(A + " << to << ", A + " << from << ", " << length << ")";
      }
    }
  }
  EXPECT_TRUE(cpu.console.empty());
}

// A range that ends on the last byte of the address space passes every range
// check: the primitive goes on to touch its first byte, which no 32-bit test
// process can map, and that fault (not an assertion) is what the test sees.
TEST_F(PrimitiveTest, RangesEndingOnTheTopAddressPassTheirChecks) {
  struct Case {
    const char *what;
    void (*call)(UINT8 *valid);
    // Address of the first byte of the range at the top, where the access should fault if the
    // checks let the call through.
    uint32_t faultAt;
  } cases[] = {
      {"MemZero", [](UINT8 *) { MemZero(At(0xFFFFFFF0), 0x10); }, 0xFFFFFFF0},
      {"MemZero last byte", [](UINT8 *) { MemZero(At(0xFFFFFFFF), 1); }, 0xFFFFFFFF},
      {"MemCopy to the top", [](UINT8 *v) { MemCopy(At(0xFFFFFFF0), v, 0x10); }, 0xFFFFFFF0},
      {"MemCopy from the top", [](UINT8 *v) { MemCopy(v, At(0xFFFFFFF0), 0x10); }, 0xFFFFFFF0},
      {"MemCompare at the top", [](UINT8 *v) { MemCompare(At(0xFFFFFFF0), v, 0x10); }, 0xFFFFFFF0},
      {"MemCompare against the top", [](UINT8 *v) { MemCompare(v, At(0xFFFFFFF0), 0x10); },
       0xFFFFFFF0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The callback captures nothing, so its input and its result travel through this structure by
    // pointer.
    struct Run {
      void (*call)(UINT8 *);
      UINT8 valid[16];
      bool halted;
    } run = {c.call, {}, false};
    uint32_t fault = fakes::FirstFaultingAccess(
        [](void *context) {
          auto *r = static_cast<Run *>(context);
          try {
            // Halted is caught here, inside the callback, and kept as a flag. An assertion can
            // then be told apart from the expected fault.
            r->call(r->valid);
          } catch (const fakes::Halted &) {
            r->halted = true;
          }
        },
        &run);
    EXPECT_FALSE(run.halted) << cpu.console;
    // For 0x10 bytes at 0xFFFFFFF0 the check compares 0xF with 0xF and passes, so the access at
    // 0xFFFFFFF0 itself is what stops the call.
    EXPECT_EQ(fault, c.faultAt);
    cpu.console.clear();
  }
}

TEST_F(PrimitiveTest, MemCopyRangeChecksComeBeforeTheSameAddressShortcut) {
  UINT8 source[4] = {};
  // Serves both as the snippet to look for and as the expected text. MemCopy and MemCompare
  // contain the same checks, so the calls below also name the function where the search begins.
  const char *destination = "(Length - 1) <= (0xFFFFFFFF - (UINTN)DestinationBuffer)";
  const char *sourceText = "(Length - 1) <= (0xFFFFFFFF - (UINTN)SourceBuffer)";
  ExpectAssertion([&] { MemCopy(At(0xFFFFFFF0), source, 0x11); }, "support/Memory.cpp",
                  destination, destination, "*MemCopy(");
  ExpectAssertion([&] { MemCopy(source, At(0xFFFFFFF0), 0x11); }, "support/Memory.cpp",
                  sourceText, sourceText, "*MemCopy(");
  // Both addresses are equal and both ranges wrap. A shortcut taken first would return quietly;
  // the report also shows that the destination is checked before the source.
  ExpectAssertion([] { MemCopy(At(0xFFFFFFF0), At(0xFFFFFFF0), 0x11); }, "support/Memory.cpp",
                  destination, destination, "*MemCopy(");
  // Two bytes from the very last address wrap.
  ExpectAssertion([] { MemCopy(At(0xFFFFFFFF), At(0xFFFFFFFF), 2); }, "support/Memory.cpp",
                  destination, destination, "*MemCopy(");
  // Valid ranges at one address: nothing is stored, so a read-only page is no fault.
  void *page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  // A single store into this page would fault, so the return value alone proves that nothing was
  // written.
  EXPECT_EQ(MemCopy(page, page, 4096), page);
  munmap(page, 4096);
}

TEST_F(PrimitiveTest, MemCompareReturnsTheFirstUnsignedDifference) {
  EXPECT_EQ(MemCompare("abc", "abd", 3), -1);
  EXPECT_EQ(MemCompare("abd", "abc", 3), 1);
  // Bytes are subtracted as unsigned values: 0xFF - 0x00 gives 255, where signed characters would
  // give -1.
  EXPECT_EQ(MemCompare("\xFF", "\x00", 1), 255);
  EXPECT_EQ(MemCompare("\x00", "\xFF", 1), -255);
  // The strings differ only in their fourth byte, beyond the length of 3.
  EXPECT_EQ(MemCompare("abcX", "abcY", 3), 0);
  EXPECT_EQ(MemCompare(nullptr, nullptr, 0), 0);
  EXPECT_EQ(MemCompare(nullptr, "x", 0), 0);
  EXPECT_EQ(MemCompare(nullptr, nullptr, 5), 0);  // same address: equal, no check
  EXPECT_TRUE(cpu.console.empty());
}

TEST_F(PrimitiveTest, MemCompareChecks) {
  ExpectAssertion([] { MemCompare(nullptr, "x", 1); }, "support/Memory.cpp",
                  "ASSERT(DestinationBuffer != NULL)", "DestinationBuffer != ((void *) 0)");
  ExpectAssertion([] { MemCompare("x", nullptr, 1); }, "support/Memory.cpp",
                  "ASSERT(SourceBuffer != NULL)", "SourceBuffer != ((void *) 0)");
  const char *destination = "(Length - 1) <= (0xFFFFFFFF - (UINTN)DestinationBuffer)";
  const char *sourceText = "(Length - 1) <= (0xFFFFFFFF - (UINTN)SourceBuffer)";
  // The literal is far shorter than 0x11 bytes, which is harmless because the halt comes before
  // anything is read.
  ExpectAssertion([] { MemCompare(At(0xFFFFFFF0), "x", 0x11); }, "support/Memory.cpp",
                  destination, destination, "MemCompare(");
  ExpectAssertion([] { MemCompare("x", At(0xFFFFFFF0), 0x11); }, "support/Memory.cpp",
                  sourceText, sourceText, "MemCompare(");
}

TEST_F(PrimitiveTest, AsciiStringLengths) {
  EXPECT_EQ(AsciiStringLength(""), 0u);
  EXPECT_EQ(AsciiStringLength("abc"), 3u);
  std::string longest(1000000, 'z');
  // One million characters is the longest string accepted; the test of the checks below uses one
  // more and gets the assertion.
  EXPECT_EQ(AsciiStringLength(longest.c_str()), 1000000u);
  struct {
    const char *string;
    // Unlike AsciiStringLength, the bounded form takes null as an empty string without asserting.
    // The bound wins when it comes first, as with "abc" and 2, and an embedded NUL ends the count.
    UINTN max, expected;
  } cases[] = {{"abc", 3, 3}, {"abc", 4, 3}, {"abc", 2, 2}, {nullptr, 5, 0},
               {"abc", 0, 0}, {"", 9, 0},    {"ab\0cd", 9, 2}};
  for (const auto &c : cases) {
    EXPECT_EQ(AsciiStrnLenS(c.string, c.max), c.expected) << c.max;
  }
  EXPECT_TRUE(cpu.console.empty());
}

// Every start alignment, length and bound around the word steps of the scan.
TEST_F(PrimitiveTest, AsciiStrnLenSAtEveryAlignmentAndBound) {
  alignas(16) char text[96];
  for (UINTN offset = 0; offset < 16; ++offset) {
    for (UINTN length = 0; length < 40; ++length) {
      // Refilling the buffer leaves exactly one NUL in it, so a scan that misses it runs on and
      // returns too large a number.
      memset(text, 'k', sizeof text);
      text[offset + length] = '\0';
      for (UINTN max = 0; max < 45; ++max) {
        const UINTN expected = length < max ? length : max;
        ASSERT_EQ(AsciiStrnLenS(text + offset, max), expected)
            << "offset " << offset << " length " << length << " max " << max;
      }
      // With a bound far beyond the buffer, only the terminator can stop the scan.
      ASSERT_EQ(AsciiStrnLenS(text + offset, 1000001), length);
    }
  }
}

TEST_F(PrimitiveTest, AsciiStrnLenSNeverReadsIntoTheNextPage) {
  supporttest::GuardedPage page;
  for (size_t length = 0; length < 24; ++length) {
    // The text moves its start back by one byte each round while its end stays at the page border,
    // so the scan meets the border from many alignments. A word read that crosses it faults.
    EXPECT_EQ(AsciiStrnLenS(page.TextAtEnd(length, 'g'), 1000001), length);
  }
}

TEST_F(PrimitiveTest, AsciiStringLengthChecks) {
  ExpectAssertion([] { AsciiStringLength(nullptr); }, "support/AsciiString.cpp",
                  "ASSERT(String != NULL)", "String != ((void *) 0)");
  std::string tooLong(1000001, 'z');
  ExpectAssertion([&] { AsciiStringLength(tooLong.c_str()); }, "support/AsciiString.cpp",
                  "ASSERT(Length < ", "Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength");
}

TEST_F(PrimitiveTest, UnalignedLoadsAreLittleEndian) {
  const UINT8 bytes[12] = {0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
  // Starting at byte 1 makes the address odd, and the 0xFF in front would show up in the result if
  // the load were rounded down to an aligned address.
  EXPECT_EQ(LoadUnaligned16(bytes + 1), 0x0201);
  EXPECT_EQ(LoadUnaligned32(bytes + 1), 0x04030201u);
  EXPECT_EQ(LoadUnaligned64(bytes + 1), 0x0807060504030201ull);
  EXPECT_EQ(LoadUnaligned64(bytes + 3), 0x0A09080706050403ull);
  ExpectAssertion([] { LoadUnaligned32(nullptr); }, "support/Unaligned.cpp",
                  "ASSERT(Buffer != NULL)", "Buffer != ((void *) 0)");
}

TEST_F(PrimitiveTest, GuidCopyAndEqualUseBothHalves) {
  const EFI_GUID guid = {0x89E549B0, 0x7CFE, 0x449D, {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};
  alignas(8) UINT8 storage[20];
  memset(storage, 0xEE, sizeof storage);
  // The storage is aligned to 8, so one byte further is sure to be misaligned. The GUID takes
  // bytes 1 to 16, with 0 and 17 as markers on both sides.
  EFI_GUID *odd = reinterpret_cast<EFI_GUID *>(storage + 1);
  EXPECT_EQ(GuidCopy(odd, &guid), odd);
  EXPECT_EQ(memcmp(storage + 1, &guid, 16), 0);
  EXPECT_EQ(storage[0], 0xEE);
  EXPECT_EQ(storage[17], 0xEE);
  EXPECT_TRUE(GuidEqual(&guid, &guid));
  EXPECT_TRUE(GuidEqual(odd, &guid));
  // First and last byte of each 8-byte half: a comparison that skips a half or an edge of one
  // would miss a difference here.
  for (size_t differing : {0u, 7u, 8u, 15u}) {
    EFI_GUID other = guid;
    reinterpret_cast<UINT8 *>(&other)[differing] ^= 0x01;
    EXPECT_FALSE(GuidEqual(&guid, &other)) << "byte " << differing;
    EXPECT_FALSE(GuidEqual(&other, &guid)) << "byte " << differing;
  }
}

TEST_F(PrimitiveTest, DivRem64By32) {
  struct {
    UINT64 dividend;
    UINT32 divisor;
    UINT64 quotient;
    UINT32 remainder;
  } cases[] = {
      {0xFFFFFFFFFFFFFFFFull, 10, 1844674407370955161ull, 5},
      {1234, 16, 77, 2},
      {0, 10, 0, 0},
      {0x0000000100000000ull, 0xFFFFFFFF, 1, 1},
      {0xFFFFFFFF00000000ull, 0xFFFFFFFF, 0x100000000ull, 0},
      {0x8000000000000000ull, 3, 0x2AAAAAAAAAAAAAAAull, 2},
  };
  for (const auto &c : cases) {
    // No case expects this value, so a remainder that was not stored is noticed.
    UINT32 remainder = 0xDEAD;
    EXPECT_EQ(DivRem64By32(c.dividend, c.divisor, &remainder), c.quotient);
    EXPECT_EQ(remainder, c.remainder);
  }
  // The remainder is optional, and null leaves it out.
  EXPECT_EQ(DivRem64By32(1234, 10, nullptr), 123u);
}

TEST_F(PrimitiveTest, ShiftLeft64) {
  EXPECT_EQ(ShiftLeft64(1, 63), 0x8000000000000000ull);
  EXPECT_EQ(ShiftLeft64(1, 32), 0x0000000100000000ull);
  EXPECT_EQ(ShiftLeft64(0x12345678ABCDEF01ull, 0), 0x12345678ABCDEF01ull);
  // Shifts above 32 must carry bits across the halves: 32 moves the low half up whole, and 4 more
  // push its top digit out.
  EXPECT_EQ(ShiftLeft64(0x00000000FFFFFFFFull, 36), 0xFFFFFFF000000000ull);
  EXPECT_EQ(ShiftLeft64(0xFFFFFFFFFFFFFFFFull, 4), 0xFFFFFFFFFFFFFFF0ull);
  // A count of 64 is refused because C++ leaves a shift by the full width of the type undefined.
  ExpectAssertion([] { ShiftLeft64(1, 64); }, "support/Arithmetic.cpp", "ASSERT(Count < 64)",
                  "Count < 64");
}

TEST_F(PrimitiveTest, ReadIdtrStoresLimitThenBase) {
  cpu.idtr.Limit = 0x07FF;
  cpu.idtr.Base = 0x12345678;
  UINT8 image[8];
  memset(image, 0xEE, sizeof image);
  ReadIdtr(reinterpret_cast<IdtrImage *>(image));
  // The limit takes two bytes and the base four, directly behind it and both little endian.
  // Padding between them would move the base to offset 4, and the last two bytes must keep their
  // 0xEE.
  const UINT8 expected[8] = {0xFF, 0x07, 0x78, 0x56, 0x34, 0x12, 0xEE, 0xEE};
  EXPECT_EQ(memcmp(image, expected, 8), 0);
}

}  // namespace
