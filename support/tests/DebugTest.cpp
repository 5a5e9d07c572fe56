// Debug output as bytes on port 0x402: the message path, the one-time probe,
// assertion reports and their halt, the status assertions, and the SEV test
// that chooses single OUTs over one REP OUTSB.
// The standard headers come first: <cstddef> would redefine NULL as __null,
// and the assertion texts below show the firmware's NULL.
#include <gtest/gtest.h>

#include <string>

#include "support/tests/ConsoleFixture.h"
#include "support/Debug.h"

namespace {

using supporttest::ConsoleFixture;
using supporttest::ReportLine;
using fakes::Op;

// Reports carry the path from the repository root, so this text has to follow the file if it is
// moved.
const char kThisFile[] = "support/tests/DebugTest.cpp";

class DebugMessageTest : public ConsoleFixture {};

// A "\r\n" already in the format goes out as it stands, 13 characters plus two, hence 15 bytes,
// while the lone "\n" of the second message gains a CR. Neither message leaves its terminating NUL
// on the port.
TEST_F(DebugMessageTest, LineEndsWithCrLfAndNoNul) {
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "Enter S3 PEIM\r\n");
  EXPECT_EQ(cpu.console, std::string("Enter S3 PEIM\r\n"));
  EXPECT_EQ(cpu.console.size(), 15u);
  DebugMessage(DEBUG_LEVEL_ERROR, "%a: %r\n", "RestoreLockBox", EFI_NOT_FOUND);
  EXPECT_EQ(cpu.console, "Enter S3 PEIM\r\nRestoreLockBox: Not Found\r\n");
  // One block write per message.
  EXPECT_EQ(cpu.Count(Op::IoWriteString), 2u);
}

TEST_F(DebugMessageTest, LongMessageIsCutTo255Bytes) {
  std::string text(300, 'm');
  DebugMessage(DEBUG_LEVEL_ERROR, "%a", text.c_str());
  EXPECT_EQ(cpu.console, std::string(255, 'm'));
  // The cut may fall inside a line break: the CR goes, the LF does not.
  cpu.console.clear();
  std::string lines(254, 'n');
  // 254 letters plus CR fill the 255 bytes, so the LF that should follow is the byte that is lost.
  DebugMessage(DEBUG_LEVEL_ERROR, "%a\n", lines.c_str());
  EXPECT_EQ(cpu.console, lines + "\r");
}

TEST_F(DebugMessageTest, ProbeOnceAndOnlyForALevelInTheMask) {
  DebugMessage(DEBUG_LEVEL_VERBOSE, "trace %a\n", "x");
  // Bit 8 lies outside the mask, like the verbose level above, so this message is dropped before
  // the console is probed.
  DebugMessage(0x00000100, "unused level\n");
  EXPECT_EQ(cpu.consoleProbeReads, 0u);
  EXPECT_TRUE(cpu.trace.empty()) << "nothing is formatted, probed or written";
  DebugMessage(DEBUG_LEVEL_ERROR, "one\n");
  EXPECT_EQ(cpu.consoleProbeReads, 1u);
  DebugMessage(DEBUG_LEVEL_INFO, "two\n");
  DebugMessage(0x00000001, "three\n");  // bits 0-3 are in the mask
  DebugMessage(DEBUG_LEVEL_VERBOSE, "never\n");
  EXPECT_EQ(cpu.consoleProbeReads, 1u);
  EXPECT_EQ(cpu.console, "one\r\ntwo\r\nthree\r\n");
}

// Each single level bit against the mask 0x8000004F: bits 0-3, 6 and 31 pass.
TEST_F(DebugMessageTest, EachLevelBitAgainstTheMask) {
  std::string expected;
  for (unsigned bit = 0; bit < 32; ++bit) {
    // The message prints its own bit number, so the console lists the levels that passed, in
    // order: "0,1,2,3,6,31,". A wrong mask bit shows up by its number.
    DebugMessage(1u << bit, "%d,", bit);
    if (bit <= 3 || bit == 6 || bit == 31) expected += std::to_string(bit) + ",";
  }
  EXPECT_EQ(cpu.console, expected);
}

TEST_F(DebugMessageTest, AnyProbeValueButE9SilencesTheModule) {
  for (UINT8 value : {0x00, 0xFF, 0xE8, 0xEA, 0x69}) {
    SCOPED_TRACE(value);
    // Resetting the port state makes each round probe again, which is why five values give five
    // probe reads in the end.
    mDebugPort = {};
    cpu.console.clear();
    cpu.consoleProbeValue = value;
    DebugMessage(DEBUG_LEVEL_ERROR, "lost\n");
    // The console now looks present, yet the module must stay silent: the result of the first
    // probe is kept, whether it was good or bad.
    cpu.consoleProbeValue = 0xE9;  // not read again
    DebugMessage(DEBUG_LEVEL_INFO, "lost too\n");
    // A missing console suppresses the report but not the halt.
    EXPECT_THROW(AssertionFailed("a.c", 1, "x"), fakes::Halted);
    EXPECT_TRUE(cpu.console.empty());
  }
  EXPECT_EQ(cpu.consoleProbeReads, 5u);
  // Both kinds of OUT are counted, because either one could carry message bytes.
  EXPECT_EQ(cpu.Count(Op::IoWriteString) + cpu.Count(Op::IoWrite), 0u);
}

class AssertionTest : public ConsoleFixture {};

TEST_F(AssertionTest, ReportLineThenHalt) {
  EXPECT_THROW(AssertionFailed("wakeup/S3Resume.cpp", 7, "Hob != ((void *) 0)"), fakes::Halted);
  EXPECT_EQ(cpu.console, "ASSERT wakeup/S3Resume.cpp(7): Hob != ((void *) 0)\r\n");
  // The pause is the last operation recorded, so the report has left through the port before the
  // processor stops.
  EXPECT_EQ(cpu.trace.back().op, Op::DeadLoopPause);
  // The line number is widened without sign: the largest UINTN stays positive.
  cpu.console.clear();
  EXPECT_THROW(AssertionFailed("f.c", 0xFFFFFFFF, "e"), fakes::Halted);
  EXPECT_EQ(cpu.console, "ASSERT f.c(4294967295): e\r\n");
}

TEST_F(AssertionTest, ReportIsCutTo255Bytes) {
  std::string path(300, 'p');
  EXPECT_THROW(AssertionFailed(path.c_str(), 1, "x"), fakes::Halted);
  // "ASSERT " takes 7 of the 255 bytes and 248 are left for the path. The line number, the text
  // and even the line break are cut off.
  EXPECT_EQ(cpu.console, "ASSERT " + std::string(248, 'p'));
}

TEST_F(AssertionTest, AssertCarriesRepositoryPathLineAndExpandedText) {
  const void *Buffer = nullptr;
  // The ASSERT must stay on the very next line, since its report is compared with this number. A
  // line inserted between the two breaks the test.
  const unsigned line = __LINE__ + 1;
  EXPECT_THROW(ASSERT(Buffer != NULL), fakes::Halted);
  // The text shows NULL in its expanded form, so the outcome depends on which header defined NULL
  // last.
  EXPECT_EQ(cpu.console, ReportLine(kThisFile, line, "Buffer != ((void *) 0)"));
  EXPECT_EQ(cpu.halts, 1u);
}

TEST_F(AssertionTest, PassingAssertDoesNothing) {
  UINTN Count = 3;
  ASSERT(Count < 64);
  EXPECT_TRUE(cpu.trace.empty());
}

TEST_F(AssertionTest, ReleasedDeadLoopReturns) {
  cpu.releaseHalt = true;
  DeadLoop();
  // With the halt released, the loop pauses once and returns to its caller. The same call below
  // throws Halted once the release is withdrawn.
  EXPECT_EQ(cpu.Count(Op::DeadLoopPause), 1u);
  cpu.releaseHalt = false;
  EXPECT_THROW(DeadLoop(), fakes::Halted);
  EXPECT_TRUE(cpu.console.empty());
}

TEST_F(AssertionTest, StatusAssertionsReportTheStatusThenTheCheck) {
  EFI_STATUS Status = EFI_INVALID_PARAMETER;
  unsigned line = __LINE__ + 1;
  EXPECT_THROW(ASSERT_EFI_ERROR(Status), fakes::Halted);
  // Two messages reach the port: first the status by name, framed by line breaks, then the
  // ordinary report whose text is the expanded check. The argument's spelling shows in that text,
  // so the next case differs in both parts.
  EXPECT_EQ(cpu.console, "\r\nASSERT_EFI_ERROR (Status = Invalid Parameter)\r\n" +
                             ReportLine(kThisFile, line, "!(((INTN)(RETURN_STATUS)(Status)) < 0)"));

  cpu.console.clear();
  EFI_STATUS PcdStatus = EFI_NOT_FOUND;
  line = __LINE__ + 1;
  EXPECT_THROW(ASSERT_EFI_ERROR(PcdStatus), fakes::Halted);
  EXPECT_EQ(cpu.console, "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n" +
                             ReportLine(kThisFile, line, "!(((INTN)(RETURN_STATUS)(PcdStatus)) < 0)"));

  cpu.console.clear();
  // This error value has no name to print, so the message falls back to eight hexadecimal digits.
  RETURN_STATUS Status2 = 0x80000022;
  line = __LINE__ + 1;
  EXPECT_THROW(ASSERT_RETURN_ERROR(Status2), fakes::Halted);
  EXPECT_EQ(cpu.console, "\r\nASSERT_RETURN_ERROR (Status = 80000022)\r\n" +
                             ReportLine(kThisFile, line, "!(((INTN)(RETURN_STATUS)(Status2)) < 0)"));
}

// The status is read once: a second read gets another status, which the
// message would then name, and a passing check would still read it twice.
TEST_F(AssertionTest, StatusAssertionsReadTheirArgumentOnce) {
  EFI_STATUS Status = EFI_NOT_FOUND;
  unsigned calls = 0;
  // The lambda captures Status by reference and gives it out on the first call only. A macro that
  // evaluated its argument again for the message would print "Invalid Parameter" instead of "Not
  // Found".
  auto next = [&] { return ++calls == 1 ? Status : (EFI_STATUS)EFI_INVALID_PARAMETER; };
  unsigned line = __LINE__ + 1;
  EXPECT_THROW(ASSERT_EFI_ERROR(next()), fakes::Halted);
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(cpu.console, "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n" +
                             ReportLine(kThisFile, line, "!(((INTN)(RETURN_STATUS)(next())) < 0)"));

  cpu.console.clear();
  calls = 0;
  line = __LINE__ + 1;
  EXPECT_THROW(ASSERT_RETURN_ERROR(next()), fakes::Halted);
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(cpu.console, "\r\nASSERT_RETURN_ERROR (Status = Not Found)\r\n" +
                             ReportLine(kThisFile, line, "!(((INTN)(RETURN_STATUS)(next())) < 0)"));

  // The change reaches the lambda through its reference. A check that passes must also evaluate
  // its argument exactly once.
  Status = EFI_SUCCESS;
  calls = 0;
  ASSERT_EFI_ERROR(next());
  EXPECT_EQ(calls, 1u);
  calls = 0;
  ASSERT_RETURN_ERROR(next());
  EXPECT_EQ(calls, 1u);
}

TEST_F(AssertionTest, SuccessAndWarningsPassSilently) {
  // Errors are the values with bit 31 set, negative once cast to INTN. 0x7FFFFFFF is the largest
  // value without that bit and still passes.
  for (EFI_STATUS Status : {EFI_SUCCESS, EFI_WARN_BUFFER_TOO_SMALL, (EFI_STATUS)0x7FFFFFFF}) {
    ASSERT_EFI_ERROR(Status);
    ASSERT_RETURN_ERROR(Status);
  }
  EXPECT_TRUE(cpu.trace.empty());
}

// CPUID leaves and SEV_STATUS for the SEV test.
struct SevCase {
  const char *name;
  bool hypervisor;
  uint32_t maxExtendedLeaf;
  bool sevSupported;
  uint64_t sevStatus;
  // Result wanted from SevWithoutEsActive, and so also whether a message leaves as single OUTs.
  bool expected;
  size_t cpuids;  // CPUID instructions executed
  bool readsMsr;
};

constexpr uint32_t kSevStatusMsr = 0xC0010131;

class SevTest : public ConsoleFixture {
 protected:
  void Configure(const SevCase &c) {
    // Clearing the trace makes the operation counts below belong to one case alone.
    cpu.trace.clear();
    // Bit 31 of ECX tells that a hypervisor is present. The negative case sets the other 31 bits,
    // so a test of the wrong bit would be caught; the SEV bit, bit 1 of EAX in leaf 0x8000001F, is
    // treated the same way below.
    cpu.cpuid[1] = {0, 0, c.hypervisor ? 0x80000000u : 0x7FFFFFFFu, 0};
    cpu.cpuid[0x80000000] = {c.maxExtendedLeaf, 0, 0, 0};
    cpu.cpuid[0x8000001F] = {c.sevSupported ? 0x2u : 0xFFFFFFFDu, 0, 0, 0};
    cpu.msrs[kSevStatusMsr] = c.sevStatus;
  }
};

// Rows follow the order of the checks: leaf 1, then 0x80000000, then 0x8000001F, then the MSR, so
// the CPUID count tells where a case stopped. Later tests pick rows 0 and 3 by index, so new rows
// belong at the end.
constexpr SevCase kSevCases[] = {
    {"no hypervisor", false, 0x8000001F, true, 1, false, 1, false},
    {"no encryption leaf", true, 0x8000001E, true, 1, false, 2, false},
    {"SEV not supported", true, 0x80000021, false, 1, false, 3, false},
    {"SEV only", true, 0x8000001F, true, 0x1, true, 3, true},
    {"SEV only, more status bits", true, 0x80000021, true, 0xFFFFFFFF00000005ull, true, 3, true},
    {"SEV-ES", true, 0x8000001F, true, 0x3, false, 3, true},
    {"SEV off", true, 0x8000001F, true, 0x0, false, 3, true},
    {"ES bit alone", true, 0x8000001F, true, 0x2, false, 3, true},
    // The highest extended leaf is compared as a signed number.
    {"extended leaf read as signed", true, 0x7FFFFFFF, true, 1, true, 3, true},
};

TEST_F(SevTest, CheckStopsAtTheFirstMissingFeature) {
  for (const auto &c : kSevCases) {
    SCOPED_TRACE(c.name);
    Configure(c);
    EXPECT_EQ(SevWithoutEsActive(), c.expected ? TRUE : FALSE);
    EXPECT_EQ(cpu.Count(Op::Cpuid), c.cpuids);
    EXPECT_EQ(cpu.Count(Op::RdMsr), c.readsMsr ? 1u : 0u);
  }
}

TEST_F(SevTest, MessageGoesOutAsSingleOutsOnlyUnderSevWithoutEs) {
  const std::string message = "twenty byte message!";
  ASSERT_EQ(message.size(), 20u);
  for (const auto &c : kSevCases) {
    SCOPED_TRACE(c.name);
    Configure(c);
    cpu.console.clear();
    DebugMessage(DEBUG_LEVEL_ERROR, "%a", message.c_str());
    EXPECT_EQ(cpu.console, message);
    const auto singles = cpu.TraceOf(Op::IoWrite);
    const auto strings = cpu.TraceOf(Op::IoWriteString);
    if (c.expected) {
      ASSERT_EQ(singles.size(), 20u);
      EXPECT_TRUE(strings.empty());
      for (size_t i = 0; i < singles.size(); ++i) {
        // For a single OUT the third field is the byte sent; for the block write below it is the
        // number of bytes, 20.
        EXPECT_EQ(singles[i], (fakes::Operation{Op::IoWrite, 0x402, (uint8_t)message[i], 8}));
      }
    } else {
      EXPECT_TRUE(singles.empty());
      ASSERT_EQ(strings.size(), 1u);
      EXPECT_EQ(strings[0], (fakes::Operation{Op::IoWriteString, 0x402, 20, 8}));
    }
  }
}

TEST_F(SevTest, TestIsMadeAfreshOnEveryTransfer) {
  Configure(kSevCases[3]);
  PortWriteBlock8(0x402, 2, (const UINT8 *)"ab");
  PortWriteBlock8(0x402, 2, (const UINT8 *)"cd");
  EXPECT_EQ(cpu.Count(Op::RdMsr), 2u);
  // Setting the ES bit between transfers must change the path at once. "ab" and "cd" account for
  // the four single OUTs and "ef" for the one block write.
  cpu.msrs[kSevStatusMsr] = 0x3;
  PortWriteBlock8(0x402, 2, (const UINT8 *)"ef");
  EXPECT_EQ(cpu.console, "abcdef");
  EXPECT_EQ(cpu.Count(Op::IoWrite), 4u);
  EXPECT_EQ(cpu.Count(Op::IoWriteString), 1u);
}

TEST_F(SevTest, CountZeroWritesNothingOnBothPaths) {
  for (int sev : {0, 1}) {
    Configure(kSevCases[sev ? 3 : 0]);
    PortWriteBlock8(0x402, 0, (const UINT8 *)"x");
    EXPECT_EQ(cpu.Count(Op::IoWrite), 0u);
  }
  // The empty console covers the block path too, where a write of count zero might still appear in
  // the trace.
  EXPECT_TRUE(cpu.console.empty());
}

}  // namespace
