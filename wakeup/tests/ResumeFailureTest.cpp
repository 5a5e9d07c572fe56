// Every failure of the resume path, by fault injection, ends in its halt.
#include <gtest/gtest.h>

#include <set>

#include "support/tests/ConsoleFixture.h"
#include "wakeup/tests/ResumeFixture.h"

namespace wakeup_test {
namespace {

using S = fakes::FakePeiFoundation::Service;
constexpr StatusReport kResumeFailed = {0x80000002, 0x03031005, 0, true};

// The text starts at the closing parenthesis, so whatever the report line holds before it, such as
// its position in the source, is not compared.
const char kStatusAssertion[] = "): !(((INTN)(RETURN_STATUS)(Status)) < 0)\r\n";
const char kTransferLine[] = "transfer control to Standalone Boot Script Executor\r\n";

// One fault and the console output it must lead to. arrange runs after SetUp and before the
// resume, and is a plain function pointer, so its lambdas capture nothing and reach the platform
// through the ResumeTest argument. message has to end exactly where the report line begins, line
// breaks included.
struct FailureCase {
  const char *name;
  void (*arrange)(ResumeTest &);
  const char *message;    // what the console shows just before the report line
  const char *assertion;  // the tail of the report line
  bool reportsResumeFailed = false;
};
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

// Flipping one bit of the tag hides the record from a lookup by GUID. A second call flips it back,
// which the test that walks through the slots relies on.
void Retag(unsigned slot) { PlatformMemory::Slot(slot)->Tag.Data1 ^= 1; }
void ClearInPlace(unsigned slot) { PlatformMemory::Slot(slot)->Flags = 0; }
// Clears the start of the saved copy and leaves the record alone, so the box is still found and
// restored but delivers zero. For slots 0 and 2 those 8 bytes are the whole saved address; for
// slot 3 they cover the executor's entry point. The cast to 32 bits holds because the fixture's
// saved copies lie below 4 GB.
void ZeroSaved(unsigned slot) {
  memset(PlatformMemory::At(static_cast<uint32_t>(PlatformMemory::Slot(slot)->SavedAt)), 0, 8);
}

// Lock box slots: 0 context address, 1 context, 2 executor address, 3 executor record.
const FailureCase kFailures[] = {
    {"ContextAddressMissing", [](ResumeTest &) { Retag(0); },
     "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n", kStatusAssertion},
    {"ContextAddressOverEightBytes", [](ResumeTest &) { PlatformMemory::Slot(0)->Length = 9; },
     "\r\nASSERT_EFI_ERROR (Status = Buffer Too Small)\r\n", kStatusAssertion},
    {"ContextNotInPlace", [](ResumeTest &) { ClearInPlace(1); },
     "\r\nASSERT_EFI_ERROR (Status = Write Protected)\r\n", kStatusAssertion},
    {"ContextAddressZero", [](ResumeTest &) { ZeroSaved(0); }, "Enter S3 PEIM\r\n",
     "): AcpiS3Context != ((void *) 0)\r\n"},
    {"ExecutorAddressMissing", [](ResumeTest &) { Retag(2); },
     "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n", kStatusAssertion},
    {"ExecutorRecordNotInPlace", [](ResumeTest &) { ClearInPlace(3); },
     "\r\nASSERT_EFI_ERROR (Status = Write Protected)\r\n", kStatusAssertion},
    {"ExecutorAddressZero", [](ResumeTest &) { ZeroSaved(2); }, "Enter S3 PEIM\r\n",
     "): EfiBootScriptExecutorVariable != ((void *) 0)\r\n"},
    {"InPlaceRestoreRefused", [](ResumeTest &t) { t.extraBox->HomeAddress = 0x100000000ull; },
     "\r\nASSERT_EFI_ERROR (Status = Unsupported)\r\n", kStatusAssertion},
    {"InitDonePpiNotInstalled",
     [](ResumeTest &t) {
       // With SMM enabled, the first PPI installed is the one that signals S3SmmInitDone. Without
       // this call the same count of 1 hits the install after the boot script, as in
       // PostScriptPpiNotInstalled.
       t.EnableSmm("SMMS3_32");
       t.pei.FailNth(S::InstallPpi, 1, EFI_OUT_OF_RESOURCES);
     },
     "Signal S3SmmInitDone\r\n\r\nASSERT_EFI_ERROR (Status = Out of Resources)\r\n", kStatusAssertion},
    {"NoPoolForTheResumeState",
     [](ResumeTest &t) { t.pei.FailNth(S::AllocatePool, 1, EFI_OUT_OF_RESOURCES); },
     "S3ResumeExecuteBootScript()\r\n", "): ((BOOLEAN)(0==1))\r\n", true},
    {"PoolFailsButSetsTheBuffer",
     [](ResumeTest &t) {
       t.pei.failureSetsBuffer = true;  // the decoy left behind must not be used
       t.pei.FailNth(S::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
     },
     "S3ResumeExecuteBootScript()\r\n", "): ((BOOLEAN)(0==1))\r\n", true},
    {"ExecutorStackTopMisaligned",
     [](ResumeTest &t) { t.SavedContext().BootScriptStackSize = kExecutorStackSize + 2; },
     kTransferLine, "): ((UINTN)NewStack & (sizeof(UINTN) - 1)) == 0\r\n"},
    {"ExecutorStackTopNull",
     [](ResumeTest &t) {
       // The top is base plus size, here 0x100000000 + 0, which becomes 0 as a 32-bit pointer.
       // Zero is also aligned, so the null check is the one that reports.
       t.SavedContext().BootScriptStackBase = 0x100000000ull;  // low half 0
       t.SavedContext().BootScriptStackSize = 0;
     },
     kTransferLine, "): NewStack != ((void *) 0)\r\n"},
    {"ExecutorEntryNull", [](ResumeTest &) { ZeroSaved(3); }, kTransferLine,
     "): EntryPoint != ((void *) 0)\r\n"},
    {"PostScriptPpiNotInstalled",
     [](ResumeTest &t) { t.pei.FailNth(S::InstallPpi, 1, EFI_OUT_OF_RESOURCES); },
     "\r\nASSERT_EFI_ERROR (Status = Out of Resources)\r\n", kStatusAssertion},
    {"EndOfPeiPpiNotInstalled",
     [](ResumeTest &t) { t.pei.FailNth(S::InstallPpi, 2, EFI_OUT_OF_RESOURCES); },
     "\r\nASSERT_EFI_ERROR (Status = Out of Resources)\r\n", kStatusAssertion},
};

// ResumeTest already brings in testing::Test, so only the parameter interface is added;
// TestWithParam would add a second Test base.
class ResumeFailureTest : public ResumeTest, public ::testing::WithParamInterface<FailureCase> {};

// The minimum keeps the start from wrapping below zero: for 3 characters and n = 10 it is 3 - 3 =
// 0, and the whole string comes back.
std::string Tail(const std::string &s, size_t n) { return s.substr(s.size() - std::min(s.size(), n)); }

// Runs one row of kFailures. The console is split at its last line: that line must start with the
// assertion prefix and end with c.assertion, and the text left in front of it must end with
// c.message. Exactly one halt and no OS entry show that nothing ran on after the check.
TEST_P(ResumeFailureTest, EndsInItsCheck) {
  const FailureCase &c = GetParam();
  c.arrange(*this);
  ASSERT_EQ(RunResume(), Outcome::Halted) << cpu.console;
  EXPECT_EQ(cpu.halts, 1u);
  EXPECT_FALSE(os32Entry.has_value() || realModeCall.has_value());
  const std::string report = LastLine();
  EXPECT_EQ(report.rfind("ASSERT wakeup/", 0), 0u) << report;
  EXPECT_EQ(Tail(report, strlen(c.assertion)), c.assertion);
  const std::string before = cpu.console.substr(0, cpu.console.size() - report.size());
  EXPECT_EQ(Tail(before, strlen(c.message)), c.message);
  if (c.reportsResumeFailed) {
    EXPECT_EQ(reports, (std::vector<StatusReport>{kResumeFailed}));
  }
}

INSTANTIATE_TEST_SUITE_P(Resume, ResumeFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto &info) { return std::string(info.param.name); });

// The four lock boxes are restored one after another: each failure is reported
// at the check that follows its own restore, so two reports never look alike.
TEST_F(ResumeTest, EachLockBoxFailureIsReportedAtItsOwnLine) {
  struct Case {
    unsigned slot;
    const char *restore;  // the call whose check must report
  } cases[] = {{0, "RestoreLockBox(&gS3AnchorGuid"},
               {1, "RestoreLockBox(&gS3ContextContentGuid"},
               {2, "RestoreLockBox(&gExecutorPointerGuid"},
               {3, "RestoreLockBox(&gExecutorContentGuid"}};
  const std::string file = "wakeup/RestoreConfig.cpp";
  std::set<std::string> reports;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.restore);
    const bool pointerBox = c.slot % 2 == 0;  // slots 1 and 3 are restored in place
    if (pointerBox) Retag(c.slot); else ClearInPlace(c.slot);
    // Otherwise a run that printed nothing would leave the previous report as the last line.
    cpu.console.clear();
    ASSERT_EQ(RunResume(), Outcome::Halted) << cpu.console;
    const std::string report = LastLine();
    EXPECT_EQ(report, supporttest::ReportOf(file, "ASSERT_EFI_ERROR(Status);",
                                            "!(((INTN)(RETURN_STATUS)(Status)) < 0)", c.restore));
    reports.insert(report);
    // Undoes the fault before the next round. The boxes are restored in slot order, so a fault
    // left in slot 0 would stop the later runs before they reached their own slot.
    if (pointerBox) Retag(c.slot); else PlatformMemory::Slot(c.slot)->Flags = 1;
  }
  // The set drops duplicates, so two slots reporting the same line would give fewer than 4.
  EXPECT_EQ(reports.size(), 4u);
}

// Where a debugger releases the halts, a stage that failed returns instead of
// going on with what failed. One fresh platform per case.
struct ResumeFixtureCase : ResumeTest {
  // TestBody is pure virtual in testing::Test; the empty override lets a test create the fixture
  // as a local object.
  void TestBody() override {}
};

TEST(ResumeReleasedTest, AFailedStageReturnsWithoutUsingWhatFailed) {
  struct Case {
    const char *name;
    void (*arrange)(ResumeTest &);
    // Both the number of halts that are let go and the exact number expected: a further halt would
    // not be released and would end the run as Halted instead of Returned.
    unsigned releases;
    const char *absent;  // console text of the step that must not follow
  } cases[] = {
      {"no address of AcpiS3Context", [](ResumeTest &) { ZeroSaved(0); }, 2, "AcpiS3Context = "},
      {"no pool for the resume state",
       [](ResumeTest &t) {
         t.pei.failureSetsBuffer = true;
         t.pei.FailNth(S::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
       },
       2, "PeiS3ResumeState - "},
      {"no usable FACS", [](ResumeTest &t) { t.Facs().Signature = 0; }, 1, "Signal EndOfS3Resume"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResumeFixtureCase t;
    // The framework does not call SetUp for an object made by hand. The object dies at the end of
    // each round, which clears ResumeTest::current before the next one is built.
    t.SetUp();
    c.arrange(t);
    t.cpu.releaseHalts = c.releases;
    EXPECT_EQ(t.RunResume(), Outcome::Returned) << t.cpu.console;
    EXPECT_EQ(t.cpu.halts, c.releases);
    EXPECT_FALSE(t.ConsoleHas(c.absent)) << t.cpu.console;
    EXPECT_FALSE(t.os32Entry.has_value() || t.realModeCall.has_value());
  }
}

// The extra box's home lies at 4 GB, so its in-place restore is refused. The first halt is
// released and the second one holds, hence the count of 2. SMM is enabled so that its absence from
// the records means it was not reached, rather than not configured.
TEST_F(ResumeTest, APartlyRestoredMemoryImageNeverGoesOnEvenIfTheAssertionReturns) {
  extraBox->HomeAddress = 0x100000000ull;
  EnableSmm("SMMS3_32");
  cpu.releaseHalts = 1;  // the assertion comes back; the explicit halt must hold
  ASSERT_EQ(RunResume(), Outcome::Halted);
  EXPECT_EQ(cpu.halts, 2u);
  EXPECT_TRUE(mmServices.empty());
  EXPECT_FALSE(smmEntry.has_value());
  EXPECT_FALSE(ConsoleHas("SMM S3"));
  EXPECT_FALSE(ConsoleHas("S3ResumeExecuteBootScript()"));
}

}  // namespace
}  // namespace wakeup_test
