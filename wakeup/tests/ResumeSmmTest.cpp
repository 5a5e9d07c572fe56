// The resume on a platform with SMM: SMRAM opened, the return part of
// SmmS3Record, SMM's 32-bit and 64-bit S3 code, the SMIs, closing and locking
// SMRAM, and the milestones signalled through the communication PPI.
#include <gtest/gtest.h>

#include "wakeup/ResumeGdt.h"
#include "wakeup/SmmSignal.h"
#include "wakeup/tests/ResumeFixture.h"

namespace wakeup_test {
namespace {

using fakes::Op;
using fakes::Operation;

uint32_t Address(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Drops the trace positions, so that a whole run can be compared as one ordered list of names.
std::vector<std::string> Names(const std::vector<Event> &events) {
  std::vector<std::string> names;
  for (const auto &e : events) names.push_back(e.what);
  return names;
}

// Returns the first event of that name, or null when it never came; the pointer aims into the
// caller's vector and dies when that vector changes.
const Event *Find(const std::vector<Event> &events, const std::string &what) {
  for (const auto &e : events)
    if (e.what == what) return &e;
  return nullptr;
}

TEST_F(ResumeTest, SmmThirtyTwoBitPathFromOpeningSmramToTheWakingVector) {
  EnableSmm("SMMS3_32");
  // The counts differ per loop and give the number of calls that succeed before the first error:
  // opening succeeds for 0 and 1 and fails at 2, closing fails at once, locking fails at 1.
  openSuccesses = 2;
  closeSuccesses = 0;
  lockSuccesses = 1;
  // A selector set here by hand must come back as ReturnCs, which shows that the module reads CS
  // instead of storing a constant.
  cpu.cs = 0x08;
  Facs().XFirmwareWakingVector = gFakeStackEntry[kOs32Entry];

  ASSERT_EQ(RunResume(), Outcome::Os32) << cpu.console;

  // The return part, and nothing else of the record, written.
  const SMM_S3_RESUME_STATE &r = SmmRecord();
  const uint8_t *after = reinterpret_cast<const uint8_t *>(&r);
  // The first seven 8-byte fields end at byte 56. The return part is a 2-byte selector and four
  // 8-byte fields, 34 bytes, so it ends at 90, where the last 8-byte field begins. Both neighbours
  // must keep their bytes.
  EXPECT_EQ(memcmp(after, smmRecordBefore, 56), 0);
  EXPECT_EQ(memcmp(after + 90, smmRecordBefore + 90, 8), 0);
  EXPECT_EQ(V(r.ReturnCs), 0x08u);
  EXPECT_EQ(V(r.ReturnEntryPoint), Address(reinterpret_cast<void *>(&S3ResumeExecuteBootScript)));
  EXPECT_EQ(V(r.ReturnContext1), kAcpiS3Context);
  EXPECT_EQ(V(r.ReturnContext2), kExecutorVariable);
  EXPECT_EQ(V(r.ReturnStackPointer) >> 32, 0u);
  EXPECT_EQ(V(r.ReturnStackPointer) % 4, 0u);

  // SMM's code started on its own stack with (AcpiS3Context, null).
  ASSERT_TRUE(smmEntry.has_value());
  // The stack top is base plus size; the zero return address and two 4-byte arguments pushed below
  // it take the 12 bytes.
  EXPECT_EQ(smmEntry->esp, kSmmStackBase + kSmmStackSize - 12);
  EXPECT_EQ(smmEntry->returnAddress, 0u);
  EXPECT_EQ(smmEntry->context1, kAcpiS3Context);
  EXPECT_EQ(smmEntry->context2, 0u);

  const std::string initDone = "Communicate 8F9D4825-797D-48FC-8471-845025792EF6";
  const std::string endOfResume = "Communicate 96F5296D-05F7-4F3C-8467-E456890E0CB5";
  // SMRAM must be open before SMM's code runs, and closed and locked before the executor does. A
  // failed close does not keep the lock loop from running, and each milestone is signalled before
  // the status code that follows it.
  EXPECT_EQ(Names(events), (std::vector<std::string>{"Open 0", "Open 1", "Open 2", "SMM S3 code",
                                                     "Close 0", "Lock 0", "Lock 1", initDone, "ReportStatusCode",
                                                     "Executor", endOfResume, "ReportStatusCode"}));
  for (const auto *services : mmServices) EXPECT_EQ(services, pei.PeiServices());

  // Two SMIs, to the others and then to this processor by its ID, before SMRAM is closed.
  ASSERT_EQ(apic.sent.size(), 2u);
  // The two ICR values differ in the destination shorthand: 0xC0000 selects all processors but the
  // sender, and without it the destination field decides, here APIC ID 3.
  EXPECT_EQ(apic.sent[0].icrLow, 0xC4200u);
  EXPECT_EQ(apic.sent[0].destination, 0u);
  EXPECT_EQ(apic.sent[1].icrLow, 0x4200u);
  EXPECT_EQ(apic.sent[1].destination, 3u);
  size_t secondSmi = 0;
  for (size_t i = 0; i < cpu.trace.size(); ++i)
    if (cpu.trace[i] == Operation{Op::MmioWrite, 0xFEE00300, 0x4200, 32}) secondSmi = i;
  const Event *smmCode = Find(events, "SMM S3 code"), *close0 = Find(events, "Close 0");
  ASSERT_TRUE(smmCode != nullptr && close0 != nullptr);
  EXPECT_GT(secondSmi, smmCode->tracePosition);
  EXPECT_LT(secondSmi, close0->tracePosition);

  ASSERT_EQ(InstalledPpis().size(), 3u);
  EXPECT_TRUE(fakes::SameGuid(*InstalledPpis()[0], gS3SmmInitDoneGuid));
  // The fixture's own PPIs come first in the list, so index fixturePpis is the first one that the
  // resume installed.
  EXPECT_EQ(pei.ppis[fixturePpis].descriptor->Ppi, nullptr);
  EXPECT_TRUE(fakes::SameGuid(*InstalledPpis()[1], gPostScriptSignalGuid));
  EXPECT_TRUE(fakes::SameGuid(*InstalledPpis()[2], gEfiPeiEndOfPeiPhasePpiGuid));
  ASSERT_EQ(messages.size(), 2u);
  for (const auto &m : messages) {
    EXPECT_EQ(m.messageLength, 0u);
    // A 16-byte GUID and a 4-byte length make 20 bytes, with no data behind them.
    EXPECT_EQ(m.size, 20u);
  }

  // The 32-bit vector on the 64-byte temporary stack with a zero return address and two nulls.
  ASSERT_TRUE(os32Entry.has_value());
  EXPECT_EQ(os32Entry->returnAddress, 0u);
  EXPECT_EQ(os32Entry->context1, 0u);
  EXPECT_EQ(os32Entry->context2, 0u);
  // Undoes the 12 bytes of return address and arguments to get the stack top that the console line
  // further down must print.
  const uint32_t stackTop = static_cast<uint32_t>(os32Entry->esp) + 12;
  EXPECT_EQ(stackTop % 4, 0u);
  EXPECT_FALSE(realModeCall.has_value());

  std::vector<std::string> lines = ConsoleLines();
  ASSERT_GE(lines.size(), 23u) << cpu.console;
  // Ten lines come before the SMM dump (the banner, the context and the executor's entry point),
  // and the dump has 13 lines, so it covers indexes 10 to 22. A line added to either part moves
  // both bounds.
  std::vector<std::string> smmPart(lines.begin() + 10, lines.begin() + 23);
  // The signature line shows just the low 32 bits: the characters SMMS in little-endian order read
  // 534D4D53, the same for the 32-bit and the 64-bit form.
  EXPECT_EQ(smmPart, (std::vector<std::string>{
                         Line("SMM S3 Signature                = 534D4D53"),
                         Line("SMM S3 Stack Base               = %X", kSmmStackBase),
                         Line("SMM S3 Stack Size               = %X", kSmmStackSize),
                         Line("SMM S3 Resume Entry Point       = %X", gFakeStackEntry[kSmmEntry]),
                         Line("SMM S3 CR0                      = 80000033"),
                         Line("SMM S3 CR3                      = A00000"),
                         Line("SMM S3 CR4                      = 668"),
                         Line("SMM S3 Return CS                = 8"),
                         Line("SMM S3 Return Entry Point       = %X", Address(reinterpret_cast<void *>(&S3ResumeExecuteBootScript))),
                         Line("SMM S3 Return Context1          = %X", kAcpiS3Context),
                         Line("SMM S3 Return Context2          = %X", kExecutorVariable),
                         Line("SMM S3 Return Stack Pointer     = %X", static_cast<uint32_t>(r.ReturnStackPointer)),
                         Line("SMM S3 Smst                     = 7F0A0000"),
                     }));
  std::vector<std::string> rest(lines.begin() + 23, lines.end());
  ASSERT_TRUE(executorEntry.has_value());
  std::vector<std::string> expected = {
      Line("S3ResumeExecuteBootScript()"),
      Line("Close all SMRAM regions before executing boot script"),
      Line("Lock all SMRAM regions before executing boot script"),
      Line("Signal S3SmmInitDone"),
      Line("Signal 8F9D4825-797D-48FC-8471-845025792EF6 to SMM - Enter"),
      Line("Signal 8F9D4825-797D-48FC-8471-845025792EF6 to SMM - Exit (Success)"),
      Line("PeiS3ResumeState - %X", executorEntry->context2),
      Line("transfer control to Standalone Boot Script Executor"),
      Line("Signal EndOfS3Resume"),
      Line("Signal 96F5296D-05F7-4F3C-8467-E456890E0CB5 to SMM - Enter"),
      Line("Signal 96F5296D-05F7-4F3C-8467-E456890E0CB5 to SMM - Exit (Success)"),
      Line("S3ResumeBootOs() Stack Base: 0x%X, Stack Size: 0x40", stackTop),
      Line("Transfer to 32bit OS waking vector - %X", gFakeStackEntry[kOs32Entry]),
  };
  EXPECT_EQ(rest, expected);
}

// Runs once with paging on and once with it off, because the module has to leave 32-bit paging
// before it loads SMM's CR3 and must not write CR0 when there is nothing to clear.
TEST_F(ResumeTest, SmmSixtyFourBitPathEntersLongModeUnderTheResumeGdt) {
  for (uint32_t cr0 : {0x80000033u, 0x00000033u}) {
    SCOPED_TRACE(cr0);
    EnableSmm("SMMS3_64");
    // An entry point above 4 GiB shows that its upper half survives the hand-over.
    SmmRecord().SmmS3ResumeEntryPoint = 0x0000000100005000ull;
    // Base 0xFFFFF000 plus size 0x2000 is 0x100001000; a 32-bit addition would wrap to 0x1000.
    SmmRecord().SmmS3StackBase = 0xFFFFF000ull;
    SmmRecord().SmmS3StackSize = 0x2000;
    cpu.cr0 = cr0;
    cpu.trace.clear();
    cpu.paging64.reset();
    // With interrupts on, EFLAGS reads 0x202, and the flag bit 0x200 in it is why an Sti is
    // expected once the new GDT and data segments are loaded.
    cpu.interruptsEnabled = true;
    ASSERT_EQ(RunResume(), Outcome::Transferred64) << cpu.console;
    ASSERT_TRUE(cpu.paging64.has_value());
    EXPECT_EQ(cpu.paging64->cs, 0x38);
    EXPECT_EQ(cpu.paging64->entryPoint, 0x0000000100005000ull);
    EXPECT_EQ(cpu.paging64->context1, kAcpiS3Context);
    EXPECT_EQ(cpu.paging64->context2, 0u);
    EXPECT_EQ(cpu.paging64->newStack, 0x0000000100001000ull);  // a 64-bit sum

    std::vector<Operation> tail;
    // The last EFLAGS read opens the GDT switch, so the tail runs from there to the end of the
    // trace and leaves out what earlier steps did.
    for (size_t i = TracePositionOf(Op::ReadEflags, cpu.Count(Op::ReadEflags) - 1); i < cpu.trace.size(); ++i)
      tail.push_back(cpu.trace[i]);
    uint32_t gdt = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ResumeGdt));
    // The limit 0x47 means 72 bytes, nine descriptors; the code selector 0x38 used below is the
    // one at index 7.
    std::vector<Operation> expected = {{Op::ReadEflags, 0x202}, {Op::Cli}, {Op::Lgdt, gdt, 0x47},
                                       {Op::LoadDataSegments, 0x18}, {Op::Sti}, {Op::ReadCr0, cr0}};
    // For 0x80000033 the write is 0x33, with the paging bit cleared; for 0x33 no write may appear
    // at all.
    if (cr0 & 0x80000000u) expected.push_back({Op::WriteCr0, cr0 & ~0x80000000u});
    expected.push_back({Op::WriteCr3, 0x00A00000});
    expected.push_back({Op::EnablePaging64, 0x38, 0x0000000100005000ull});
    EXPECT_EQ(tail, expected);
    EXPECT_FALSE(executorEntry.has_value());
  }
}

// The signatures differ from a valid one in the last digits, in the second half and in the first
// character, so a comparison of part of the eight characters would accept at least one of them.
TEST_F(ResumeTest, ASignatureOfNeitherFormSkipsSmmButTheRecordIsStillWritten) {
  for (const char *signature : {"SMMS3_16", "SMMSXXXX", "XMMS3_32"}) {
    SCOPED_TRACE(signature);
    EnableSmm(signature);
    // Stops the run at the executor's entry, which is as far as these checks need.
    executorReturns = false;
    ASSERT_EQ(RunResume(), Outcome::ExecutorEntered) << cpu.console;
    EXPECT_FALSE(smmEntry.has_value());
    EXPECT_EQ(V(SmmRecord().ReturnContext1), kAcpiS3Context);
    EXPECT_TRUE(ConsoleHas(Line("SMM S3 Return Context2          = %X", kExecutorVariable)));
    EXPECT_EQ(apic.sent.size(), 2u);  // the platform has SMM all the same
    // The next pass expects exactly two SMIs again and searches the console for the same line, so
    // leftovers would spoil both checks.
    apic.sent.clear();
    cpu.console.clear();
  }
}

// Losing the access PPI drops the open, close and lock steps with their console lines, while SMM's
// code still runs, the return part is still written and the first milestone is still signalled.
TEST_F(ResumeTest, WithoutMmAccessNoRegionIsTouchedAndTheFlowGoesOn) {
  EnableSmm("SMMS3_32");
  RemoveMmAccess();
  executorReturns = false;
  ASSERT_EQ(RunResume(), Outcome::ExecutorEntered) << cpu.console;
  EXPECT_TRUE(mmServices.empty());
  EXPECT_TRUE(smmEntry.has_value());
  EXPECT_EQ(V(SmmRecord().ReturnContext2), kExecutorVariable);
  EXPECT_FALSE(ConsoleHas("Close all SMRAM"));
  EXPECT_FALSE(ConsoleHas("Lock all SMRAM"));
  EXPECT_TRUE(ConsoleHas(Line("Signal S3SmmInitDone")));
  ASSERT_EQ(InstalledPpis().size(), 1u);
  EXPECT_TRUE(fakes::SameGuid(*InstalledPpis()[0], gS3SmmInitDoneGuid));
  EXPECT_EQ(messages.size(), 1u);
}

// The regions are walked by index until a call fails, and the failing call is itself recorded:
// three successes in closing give Close 0 to Close 3. An error in one loop does not stop the next
// loop from starting at 0.
TEST_F(ResumeTest, EachSmramLoopEndsAtItsFirstError) {
  struct Case {
    unsigned open, close, lock;
    std::vector<std::string> calls;
  } cases[] = {
      {0, 0, 0, {"Open 0", "Close 0", "Lock 0"}},
      {1, 3, 0, {"Open 0", "Open 1", "Close 0", "Close 1", "Close 2", "Close 3", "Lock 0"}},
      {0, 0, 2, {"Open 0", "Close 0", "Lock 0", "Lock 1", "Lock 2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.calls.size());
    // This signature matches neither form, so SMM's code is skipped and the region calls are
    // tested on their own.
    EnableSmm("SMMS3_99");
    openSuccesses = c.open;
    closeSuccesses = c.close;
    lockSuccesses = c.lock;
    executorReturns = false;
    events.clear();
    ASSERT_EQ(RunResume(), Outcome::ExecutorEntered);
    std::vector<std::string> calls;
    // Signals, status codes and the executor are recorded in the same list, so the three prefixes
    // pick out the region calls.
    for (const auto &e : events)
      if (e.what.rfind("Open", 0) == 0 || e.what.rfind("Close", 0) == 0 || e.what.rfind("Lock", 0) == 0)
        calls.push_back(e.what);
    EXPECT_EQ(calls, c.calls);
  }
}

// EnableSmm is not called here. The run ends at the executor's entry, before the PPIs and the
// milestone that follow the script, so any PPI or message seen would come from an SMM step.
TEST_F(ResumeTest, NoAnchorHobMeansNoSmmStepAtAll) {
  executorReturns = false;
  ASSERT_EQ(RunResume(), Outcome::ExecutorEntered);
  EXPECT_TRUE(mmServices.empty());
  EXPECT_TRUE(apic.sent.empty());
  EXPECT_TRUE(InstalledPpis().empty());
  EXPECT_TRUE(messages.empty());
  EXPECT_FALSE(ConsoleHas("SMM S3"));
  EXPECT_FALSE(ConsoleHas("Signal S3SmmInitDone"));
}

// ------------------------------------------------------------ SMM signalling

TEST_F(ResumeTest, SignalSmmHandlerSendsAHeaderOnlyMessage) {
  SignalSmmHandler(&gS3SmmInitDoneGuid);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(fakes::SameGuid(messages[0].guid, gS3SmmInitDoneGuid));
  EXPECT_EQ(messages[0].messageLength, 0u);
  EXPECT_EQ(messages[0].size, 20u);
  EXPECT_EQ(cpu.console, Line("Signal 8F9D4825-797D-48FC-8471-845025792EF6 to SMM - Enter") +
                             Line("Signal 8F9D4825-797D-48FC-8471-845025792EF6 to SMM - Exit (Success)"));
}

// A refused message still gets its Exit line with the status, whereas a missing PPI ends the call
// before that line; neither case halts or reports a status code.
TEST_F(ResumeTest, SignalSmmHandlerFailuresAreLinesOnly) {
  communicateStatus = EFI_ACCESS_DENIED;
  SignalSmmHandler(&gEndOfS3ResumeGuid);
  EXPECT_EQ(cpu.console, Line("Signal 96F5296D-05F7-4F3C-8467-E456890E0CB5 to SMM - Enter") +
                             Line("SmmCommunicationPpi->Communicate return failure (Access Denied)!") +
                             Line("Signal 96F5296D-05F7-4F3C-8467-E456890E0CB5 to SMM - Exit (Access Denied)"));
  cpu.console.clear();
  RemoveSmmCommunication();
  SignalSmmHandler(&gEndOfS3ResumeGuid);
  EXPECT_EQ(cpu.console, Line("Signal 96F5296D-05F7-4F3C-8467-E456890E0CB5 to SMM - Enter") +
                             Line("Locate Smm Communicate Ppi failed (Not Found)!"));
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace wakeup_test
