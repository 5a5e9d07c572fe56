// The choice of the waking vector, the FACS checks and the status codes of the
// last stage; the executor's stack as the records give it.
#include <gtest/gtest.h>

#include "wakeup/tests/ResumeFixture.h"

namespace wakeup_test {
namespace {

constexpr StatusReport kBootScriptProgress = {0x00000001, 0x03031005, 0, true};
constexpr StatusReport kOsWakeProgress = {0x00000001, 0x03031006, 0, true};
// Expected for an unusable FACS, for a 64-bit wake request, and when the transfer to the vector
// comes back.
constexpr StatusReport kOsWakeError = {0x80000002, 0x03031004, 0, true};
// Expected between the two progress codes when the executor leaves a failing script status; it
// does not end the resume.
constexpr StatusReport kScriptError = {0x40000002, 0x03031003, 0, true};

// A non-zero X vector wins over the 16-bit one. The 64-bit form is chosen when the version is
// exactly 2, Flags has bit 1 and OspmFlags has bit 0; the masks 0xFFFFFFFD and 0xFFFFFFFE set
// every bit but the one tested. With X zero, the same flags still lead to the 16-bit vector.
TEST_F(ResumeTest, TheWakingVectorFormFollowsTheFacs) {
  const uint32_t entry32 = gFakeStackEntry[kOs32Entry];
  struct Case {
    const char *name;
    uint64_t x;
    uint8_t version;
    uint32_t flags, ospmFlags;
    Outcome outcome;
  } cases[] = {
      {"16-bit vector only", 0, 2, 2, 1, Outcome::Os16},
      {"both vectors, no 64-bit flags: X wins", entry32, 1, 0, 0, Outcome::Os32},
      {"version 1 with both flags", entry32, 1, 2, 1, Outcome::Os32},
      {"version 2, supported but not asked", entry32, 2, 2, 0, Outcome::Os32},
      {"version 2, asked but not supported", entry32, 2, 0, 1, Outcome::Os32},
      {"X above 4 GiB: its low half", 0x0000000500000000ull | entry32, 1, 0, 0, Outcome::Os32},
      {"version 3 with both flags", entry32, 3, 2, 1, Outcome::Os32},
      {"version 2, every flag but 64BIT_WAKE_SUPPORTED_F", entry32, 2, 0xFFFFFFFD, 1, Outcome::Os32},
      {"version 2, every OSPM flag but 64BIT_WAKE_F", entry32, 2, 2, 0xFFFFFFFE, Outcome::Os32},
      {"64-bit wake requested", entry32, 2, 2, 1, Outcome::Halted},
      {"64-bit wake requested, every other flag set", entry32, 2, 0xFFFFFFFF, 0xFFFFFFFF, Outcome::Halted},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto &facs = Facs();
    facs.XFirmwareWakingVector = c.x;
    facs.Version = c.version;
    facs.Flags = c.flags;
    facs.OspmFlags = c.ospmFlags;
    cpu.console.clear();
    reports.clear();
    realModeCall.reset();
    os32Entry.reset();
    ASSERT_EQ(RunResume(), c.outcome) << cpu.console;
    std::vector<std::string> lines = ConsoleLines();
    ASSERT_GE(lines.size(), 17u);
    // The first 16 lines, from the banner to the Exit line of the end-of-resume signal, do not
    // depend on the vector, so the tail begins at index 16.
    std::vector<std::string> tail(lines.begin() + 16, lines.end());
    if (c.outcome == Outcome::Os16) {
      EXPECT_EQ(*realModeCall, std::make_pair(kWakingVector16, 0u));
      EXPECT_EQ(tail, (std::vector<std::string>{Line("Transfer to 16bit OS waking vector - %X", kWakingVector16)}));
      EXPECT_EQ(reports, (std::vector<StatusReport>{kBootScriptProgress, kOsWakeProgress}));
    } else if (c.outcome == Outcome::Os32) {
      ASSERT_TRUE(os32Entry.has_value());
      EXPECT_FALSE(realModeCall.has_value());
      EXPECT_EQ(os32Entry->returnAddress, 0u);
      EXPECT_EQ(os32Entry->context1 | os32Entry->context2, 0u);
      // The temporary stack is announced before the form is printed; its top is the recorded stack
      // pointer plus the 12 bytes of return address and two arguments.
      EXPECT_EQ(tail, (std::vector<std::string>{
                          Line("S3ResumeBootOs() Stack Base: 0x%X, Stack Size: 0x40",
                               static_cast<uint32_t>(os32Entry->esp + 12)),
                          Line("Transfer to 32bit OS waking vector - %X", entry32)}));
      EXPECT_EQ(reports, (std::vector<StatusReport>{kBootScriptProgress, kOsWakeProgress}));
    } else {
      EXPECT_FALSE(realModeCall.has_value());
      EXPECT_FALSE(os32Entry.has_value());
      ASSERT_EQ(tail.size(), 4u);
      EXPECT_EQ(tail[0].rfind("S3ResumeBootOs() Stack Base: 0x", 0), 0u);
      EXPECT_EQ(tail[1], Line("Transfer to 64bit OS waking vector - %X", entry32));
      EXPECT_EQ(tail[2], Line("Unsupported for 32bit DXE transfer to 64bit OS waking vector!"));
      EXPECT_EQ(tail[3].rfind("ASSERT wakeup/OsWakingVector.cpp(", 0), 0u);
      EXPECT_NE(tail[3].find("): ((BOOLEAN)(0==1))\r\n"), std::string::npos);
      // The wake progress code comes before the form is chosen, so this run reports progress first
      // and the error after it.
      EXPECT_EQ(reports, (std::vector<StatusReport>{kBootScriptProgress, kOsWakeProgress, kOsWakeError}));
    }
  }
}

// Without a 16-bit vector the FACS is usable through any of the 64 bits of the
// other one; an X vector with only its upper half set has an entry point of 0.
TEST_F(ResumeTest, TheXVectorAloneMakesTheFacsUsable) {
  Facs().FirmwareWakingVector = 0;
  Facs().XFirmwareWakingVector = gFakeStackEntry[kOs32Entry];
  ASSERT_EQ(RunResume(), Outcome::Os32) << cpu.console;
  EXPECT_EQ(reports, (std::vector<StatusReport>{kBootScriptProgress, kOsWakeProgress}));

  reports.clear();
  // The 64-bit value is not zero, so the FACS passes as usable, but its low half, the address to
  // jump to, is 0.
  Facs().XFirmwareWakingVector = 0x0000000100000000ull;
  ASSERT_EQ(RunResume(), Outcome::Halted) << cpu.console;
  // This halt comes from the assertion on the null entry point inside the stack switch, so the
  // wake error code is not reported.
  EXPECT_EQ(reports, (std::vector<StatusReport>{kBootScriptProgress, kOsWakeProgress}));
  EXPECT_TRUE(ConsoleHas(Line("Transfer to 32bit OS waking vector - 0")));
  EXPECT_NE(LastLine().find("): EntryPoint != ((void *) 0)\r\n"), std::string::npos);
}

// The FACS is judged after the post-script PPI is installed and before the end-of-PEI PPI and the
// end-of-resume signal, so a bad table leaves just the first of these behind.
TEST_F(ResumeTest, AnUnusableFacsHaltsAfterThePostScriptPpiAndBeforeTheEndOfPei) {
  struct Case {
    const char *name;
    bool nullFacs;
    uint32_t signature;
    uint32_t vector16;
    const char *dumpLine;
  } cases[] = {
      {"no FACS", true, kFacsSignature, kWakingVector16, "Waking Vector = 0"},
      {"wrong signature", false, 0x53434145, kWakingVector16, "Waking Vector = 0"},
      {"signature one above", false, kFacsSignature + 1, kWakingVector16, "Waking Vector = 0"},
      {"no waking vector", false, kFacsSignature, 0, "Waking Vector = 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SavedContext().AcpiFacsTable = c.nullFacs ? 0 : kFacs;
    Facs().Signature = c.signature;
    Facs().FirmwareWakingVector = c.vector16;
    // Without this, the last case would still have a usable vector and the resume would go on.
    Facs().XFirmwareWakingVector = 0;
    cpu.console.clear();
    reports.clear();
    messages.clear();
    // PPIs pile up over the passes, so the check is on growth by one and not on a total.
    size_t before = pei.ppis.size();
    ASSERT_EQ(RunResume(), Outcome::Halted) << cpu.console;
    EXPECT_EQ(pei.ppis.size(), before + 1);
    EXPECT_TRUE(fakes::SameGuid(*pei.ppis.back().descriptor->Guid, gPostScriptSignalGuid));
    EXPECT_EQ(reports, (std::vector<StatusReport>{kBootScriptProgress, kOsWakeError}));
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(ConsoleHas("Signal EndOfS3Resume"));
    // This halt prints nothing of its own, so the last line is still the one written before the
    // executor was entered.
    EXPECT_EQ(LastLine(), Line("transfer control to Standalone Boot Script Executor"));
    // The third line is the early dump, which shows 0 for a table it cannot use even when the
    // 16-bit field holds an address.
    EXPECT_EQ(ConsoleLine(2), Line("%s", c.dumpLine));
  }
}

TEST_F(ResumeTest, AFailedScriptIsReportedAndTheResumeGoesOn) {
  // The first status has a low half of 0, so a 32-bit check would miss it; the second has bit 31
  // set but is positive as a 64-bit number, so a sign check would miss it.
  for (uint64_t status : {0x0000000100000000ull, 0x80000007ull}) {
    SCOPED_TRACE(status);
    scriptStatus = status;
    reports.clear();
    ASSERT_EQ(RunResume(), Outcome::Os16);
    EXPECT_EQ(reports, (std::vector<StatusReport>{kBootScriptProgress, kScriptError, kOsWakeProgress}));
  }
}

// The real-mode routine should not return; when it does, the wake error follows the progress code
// already sent, and the processor halts once.
TEST_F(ResumeTest, ATransferThatComesBackHaltsWithTheMajorCode) {
  realModeReturns = true;
  ASSERT_EQ(RunResume(), Outcome::Halted);
  EXPECT_TRUE(realModeCall.has_value());
  EXPECT_EQ(reports, (std::vector<StatusReport>{kBootScriptProgress, kOsWakeProgress, kOsWakeError}));
  EXPECT_EQ(LastLine(), Line("Transfer to 16bit OS waking vector - %X", kWakingVector16));
  EXPECT_EQ(cpu.halts, 1u);
}

TEST_F(ResumeTest, AddressesAboveFourGiBAreTakenAtTheirLowHalf) {
  // The context's address lock box and the executor's stack base both carry upper bits.
  uint64_t wide = 0x0000000700000000ull | kAcpiS3Context;
  // Slot 0 saves the address of the context and not the context itself, so this changes where the
  // module looks for the record.
  memcpy(PlatformMemory::At(static_cast<uint32_t>(PlatformMemory::Slot(0)->SavedAt)), &wide, 8);
  SavedContext().BootScriptStackBase = 0x0000000300000000ull | kExecutorStackBase;
  SavedContext().BootScriptStackSize = 0x0000000100000000ull | kExecutorStackSize;
  ASSERT_EQ(RunResume(), Outcome::Os16) << cpu.console;
  ASSERT_TRUE(executorEntry.has_value());
  // In 64 bits the base and size add up to 0x400000000 plus the plain sum; the upper part drops
  // out, and the usual stack top less 12 remains.
  EXPECT_EQ(executorEntry->esp, kExecutorStackBase + kExecutorStackSize - 12);
  EXPECT_EQ(executorEntry->context1, kAcpiS3Context);
  EXPECT_TRUE(ConsoleHas(Line("AcpiS3Context = %X", kAcpiS3Context)));
}

// A 4-byte address lock box fills the low half of its 8-byte local; the next
// one is asked again with the full 8 bytes.
TEST_F(ResumeTest, AShortAddressLockBoxLeavesTheNextOneItsFullSize) {
  // The restore reports back the length it found, here 4; if that length were kept for the next
  // request, the executor variable's 8-byte address would no longer fit.
  PlatformMemory::Slot(0)->Length = 4;
  ASSERT_EQ(RunResume(), Outcome::Os16) << cpu.console;
  ASSERT_TRUE(executorEntry.has_value());
  EXPECT_EQ(executorEntry->context1, kAcpiS3Context);
  EXPECT_TRUE(ConsoleHas(Line("EfiBootScriptExecutorVariable->BootScriptExecutorEntrypoint = %X",
                              gFakeStackEntry[kExecutorEntry])));
}

TEST_F(ResumeTest, WithTheConsoleAbsentTheSameHandOffHappens) {
  // A port with no device behind it reads as all ones, which the module takes as no console;
  // output is dropped, and the hand-off must not depend on it.
  cpu.consoleProbeValue = 0xFF;
  ASSERT_EQ(RunResume(), Outcome::Os16);
  EXPECT_EQ(cpu.console, "");
  ASSERT_TRUE(executorEntry.has_value());
  EXPECT_EQ(executorEntry->esp, kExecutorStackBase + kExecutorStackSize - 12);
  EXPECT_EQ(memcmp(PlatformMemory::At(kAcpiS3Context), savedContext, sizeof(ACPI_S3_CONTEXT)), 0);
  EXPECT_EQ(*realModeCall, std::make_pair(kWakingVector16, 0u));
  EXPECT_EQ(reports, (std::vector<StatusReport>{kBootScriptProgress, kOsWakeProgress}));
}

}  // namespace
}  // namespace wakeup_test
