#include "wakeup/tests/ResumeFixture.h"

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <stdexcept>

#include "fakes/FixtureFaultSignals.h"
#include "fakes/FixtureStackCall.h"
#include "wakeup/LockBoxStore.h"

namespace wakeup_test {

ResumeTest *ResumeTest::current = nullptr;

std::ostream &operator<<(std::ostream &os, const StatusReport &r) {
  char text[96];
  snprintf(text, sizeof text, "{type 0x%08X, value 0x%08X, instance %u, %s}", r.type, r.value,
           r.instance, r.callerIsWakeup ? "Wakeup" : "other caller");
  return os << text;
}

// The value indexes the table directly, so the names must follow the enumerators' order from 0,
// and a new enumerator needs a name here.
std::ostream &operator<<(std::ostream &os, Outcome o) {
  static const char *const names[] = {"None",  "Returned", "Halted", "Transferred64", "ExecutorEntered",
                                      "Os16", "Os32",     "Crashed"};
  return os << names[static_cast<int>(o)];
}

namespace {

constexpr EFI_GUID kWakeupCaller = {0x89E549B0, 0x7CFE, 0x449D,
                                    {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};
constexpr EFI_GUID kExtraTag = {0x5A5A5A5A, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};
EFI_GUID gProgressCodePpiGuid = EFI_PEI_PROGRESS_CODE_PPI_GUID;

std::string GuidText(const EFI_GUID &g) {
  char text[40];
  snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2,
           g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
           g.Data4[6], g.Data4[7]);
  return text;
}

// Records the report and succeeds. A null caller counts as another caller. Each event is stored
// with the trace length at that moment, which places it in order among the traced processor
// operations.
EFI_STATUS EFIAPI ReportStatusCodeStandIn(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE type,
                                          EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                          const EFI_GUID *caller, const EFI_STATUS_CODE_DATA *data) {
  auto *t = ResumeTest::current;
  EXPECT_EQ(data, nullptr);
  t->reports.push_back({type, value, instance, caller != nullptr && fakes::SameGuid(*caller, kWakeupCaller)});
  t->events.push_back({"ReportStatusCode", t->cpu.trace.size()});
  return EFI_SUCCESS;
}

// More descriptor indexes than any platform has: a loop that does not end.
constexpr UINTN kMaxSmramIndex = 64;

// Shared body of Open, Close and Lock. Indexes below successes succeed and the rest return
// EFI_NOT_FOUND: with 2 successes, indexes 0 and 1 pass and index 2 ends the caller's loop.
EFI_STATUS MmService(const char *name, unsigned successes, EFI_PEI_SERVICES **services,
                     EFI_PEI_MM_ACCESS_PPI *self, UINTN index) {
  auto *t = ResumeTest::current;
  if (index > kMaxSmramIndex) {
    ADD_FAILURE() << name << " called for descriptor index " << index
                  << ": the loop goes on past the first error";
    // A loop that ignores the returned error would ignore it here too; the exception leaves it
    // regardless.
    throw fakes::UnexpectedOperation("SMRAM loop without end");
  }
  EXPECT_EQ(self, &t->mmAccess);
  t->mmServices.push_back(const_cast<const EFI_PEI_SERVICES **>(services));
  t->events.push_back({std::string(name) + " " + std::to_string(index), t->cpu.trace.size()});
  return index < successes ? EFI_SUCCESS : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI OpenStandIn(EFI_PEI_SERVICES **s, EFI_PEI_MM_ACCESS_PPI *p, UINTN i) {
  return MmService("Open", ResumeTest::current->openSuccesses, s, p, i);
}
EFI_STATUS EFIAPI CloseStandIn(EFI_PEI_SERVICES **s, EFI_PEI_MM_ACCESS_PPI *p, UINTN i) {
  return MmService("Close", ResumeTest::current->closeSuccesses, s, p, i);
}
EFI_STATUS EFIAPI LockStandIn(EFI_PEI_SERVICES **s, EFI_PEI_MM_ACCESS_PPI *p, UINTN i) {
  return MmService("Lock", ResumeTest::current->lockSuccesses, s, p, i);
}

EFI_STATUS EFIAPI CommunicateStandIn(const EFI_PEI_SMM_COMMUNICATION_PPI *self, void *buffer,
                                     UINTN *size) {
  auto *t = ResumeTest::current;
  EXPECT_EQ(self, &t->smmCommunication);
  auto *header = static_cast<const EFI_SMM_COMMUNICATE_HEADER *>(buffer);
  t->messages.push_back({header->HeaderGuid, header->MessageLength, *size});
  t->events.push_back({"Communicate " + GuidText(header->HeaderGuid), t->cpu.trace.size()});
  return t->communicateStatus;
}

// Ends the run as Os16 unless the test sets realModeReturns, in which case control goes back to
// the module as if the transfer had failed to leave it.
void EFIAPI RealModeTransferStandIn(UINT32 vector, UINT32 reserved) {
  auto *t = ResumeTest::current;
  t->realModeCall = {vector, reserved};
  if (!t->realModeReturns) t->Finish(Outcome::Os16);
}

}  // namespace

ResumeTest::ResumeTest() { current = this; }
ResumeTest::~ResumeTest() {
  current = nullptr;
  gFakeEntryBody = nullptr;  // a stack switch after the test has no one to go to
}

void ResumeTest::SetUp() {
  mDebugPort = {};
  // A failed assertion returns from SetUp here, before anything is written to the fixed addresses.
  ASSERT_TRUE(mem.ready());
  cpu.cs = 0x10;
  // Processor: family 6, xAPIC ID 3, leaf 0xB present but reporting no levels.
  cpu.cpuid[0] = {0x0D, 0, 0, 0};
  cpu.cpuidEx[{0x0B, 0}] = {0, 0, 0, 0};
  // The xAPIC ID sits in bits 31 to 24 of the register, so ID 3 reads as 0x03000000.
  apic.xapicId = 0x03000000;

  // PPIs of other modules: the progress-code listener, MM access, SMM communication.
  progressCode.ReportStatusCode = ReportStatusCodeStandIn;
  progressDescriptor = {PPI_LIST_ONE, &gProgressCodePpiGuid, &progressCode};
  mmAccess = {OpenStandIn, CloseStandIn, LockStandIn, nullptr, FALSE, FALSE};
  mmAccessDescriptor = {PPI_LIST_ONE, &gEfiPeiMmAccessPpiGuid, &mmAccess};
  smmCommunication.Communicate = CommunicateStandIn;
  smmCommunicationDescriptor = {PPI_LIST_ONE, &gEfiPeiSmmCommunicationPpiGuid, &smmCommunication};
  pei.DoInstallPpi(&progressDescriptor);
  pei.DoInstallPpi(&mmAccessDescriptor);
  pei.DoInstallPpi(&smmCommunicationDescriptor);
  // Marks where the fixture's own PPIs end; InstalledPpis lists what comes after.
  fixturePpis = pei.ppis.size();

  // The saved records, as the writer of the last normal boot left them.
  ACPI_S3_CONTEXT context = {kFacs, 0x1DDD0, 0x5000, kExecutorStackBase, kExecutorStackSize, 0x7000};
  BOOT_SCRIPT_EXECUTOR_VARIABLE executor = {gFakeStackEntry[kExecutorEntry]};
  uint8_t extra[kExtraLength];
  // The factor 7 is odd, so the bytes (1, 8, 15, ...) do not repeat within 256 positions, and a
  // copy that is shifted or cut short shows up.
  for (unsigned i = 0; i < kExtraLength; ++i) extra[i] = static_cast<uint8_t>(i * 7 + 1);
  // The order of these calls fixes the slot numbers, 0 to 3 for the module's boxes and 4 for the
  // extra one. The failure tests address the boxes by slot.
  mem.AddAddress(gS3AnchorGuid, kAcpiS3Context);
  // Points at the saved copy, not at the home address, so a change made before the run is what the
  // restore brings back.
  savedContext = PlatformMemory::At<ACPI_S3_CONTEXT>(
      static_cast<uint32_t>(mem.Add(gS3ContextContentGuid, kAcpiS3Context, &context, sizeof context, true)->SavedAt));
  mem.AddAddress(gExecutorPointerGuid, kExecutorVariable);
  mem.Add(gExecutorContentGuid, kExecutorVariable, &executor, sizeof executor, true);
  extraBox = mem.Add(kExtraTag, kExtraHome, extra, kExtraLength, true);

  // FACS with a 16-bit waking vector only.
  auto &facs = Facs();
  memset(&facs, 0, sizeof facs);
  facs.Signature = kFacsSignature;
  facs.Length = sizeof facs;
  facs.FirmwareWakingVector = kWakingVector16;
  facs.Version = 1;

  LockBoxStoreAttach();
  gFakeEntryBody = [](unsigned which, uintptr_t esp) { current->OnStackEntry(which, esp); };
}

// Makes SMM part of the resume; call it after SetUp and before RunResume. The signature is copied
// as exactly 8 bytes, without a terminator.
void ResumeTest::EnableSmm(const char signature[8]) {
  S3_ANCHOR_HOB hob{};
  hob.SmramDescriptor = {0x7F000000, kSmmS3Record, 0x100000, 0};
  pei.AppendGuidHob(gS3AnchorGuid, &hob.SmramDescriptor, sizeof hob.SmramDescriptor);
  auto &r = SmmRecord();
  // A nonzero fill makes fields that nobody wrote stand out, where zeros could pass for valid
  // values.
  memset(&r, 0xEE, sizeof r);
  uint64_t sig;
  memcpy(&sig, signature, 8);
  r.Signature = sig;
  r.SmmS3ResumeEntryPoint = gFakeStackEntry[kSmmEntry];
  r.SmmS3StackBase = kSmmStackBase;
  r.SmmS3StackSize = kSmmStackSize;
  r.SmmS3Cr0 = 0x80000033;
  r.SmmS3Cr3 = 0x0000000100A00000ull;
  r.SmmS3Cr4 = 0x668;
  r.Smst = 0x7F0A0000;
  // Taken once the record is complete, so that a test can tell what the module changed in it.
  memcpy(smmRecordBefore, &r, sizeof r);
}

// The installed list refers to this descriptor, so changing its GUID hides the PPI from a lookup
// while the list keeps its length and fixturePpis stays right.
void ResumeTest::RemoveMmAccess() { mmAccessDescriptor.Guid = &gEndOfS3ResumeGuid; }
void ResumeTest::RemoveSmmCommunication() { smmCommunicationDescriptor.Guid = &gEndOfS3ResumeGuid; }

namespace {
// A fault on the resume path (a wild stack switch, a bad record address) is
// caught on a stack of its own and ends the run as Crashed; so does a run that
// has not ended after kResumeSeconds (a loop without end), through a timer of
// its own that leaves the process's interval timer alone.
constexpr time_t kResumeSeconds = 10;
sigjmp_buf gFaultBack;
volatile uintptr_t gFaultAddress;
// The signal number becomes the return value of sigsetjmp in RunResume. It is never 0, so it
// cannot be mistaken for the first pass.
void OnResumeFault(int signal, siginfo_t *info, void *) {
  gFaultAddress = reinterpret_cast<uintptr_t>(info->si_addr);
  siglongjmp(gFaultBack, signal);
}
}  // namespace

// Two jump targets are nested here: gFaultBack for signals and, inside it, back for Finish. The
// handlers are installed before the timer is armed, since an early expiry would otherwise meet the
// default action and kill the process. Without a timer the run still goes ahead, only unbounded.
Outcome ResumeTest::RunResume(fakes::CallSite at) {
  fakes::CalledFrom called(at);
  outcome = Outcome::None;
  fakes::FaultSignals caught(OnResumeFault, SIGRTMIN);
  sigevent expiry = {};
  expiry.sigev_notify = SIGEV_SIGNAL;
  expiry.sigev_signo = SIGRTMIN;
  timer_t watchdog;
  const bool watched = timer_create(CLOCK_MONOTONIC, &expiry, &watchdog) == 0;
  itimerspec limit = {};
  // The interval stays zero, so the timer fires once.
  limit.it_value.tv_sec = kResumeSeconds;
  if (watched) timer_settime(watchdog, 0, &limit, nullptr);
  // The 1 saves the signal mask. Leaving the handler by siglongjmp then unblocks the signal again,
  // so a later run in the same process can still catch it.
  if (int signal = sigsetjmp(gFaultBack, 1); signal == 0) {
    // Finish comes back here with 1. It has set outcome already, so that path has nothing left to
    // do.
    if (setjmp(back) == 0) {
      try {
        returned = S3RestoreConfig2(&mS3ResumePpi);
        outcome = Outcome::Returned;
      } catch (const fakes::Halted &h) {
        outcome = Outcome::Halted;
        halt = h.how;
      } catch (const fakes::Transferred &) {
        outcome = Outcome::Transferred64;
      } catch (const std::exception &e) {
        outcome = Outcome::Crashed;
        halt = e.what();
      }
    }
  } else if (signal == SIGRTMIN) {
    outcome = Outcome::Crashed;
    halt = "no end";
    ADD_FAILURE() << "the resume did not end within " << kResumeSeconds << " s: a loop without end";
  } else {
    outcome = Outcome::Crashed;
    halt = "signal " + std::to_string(signal);
    ADD_FAILURE() << "the resume faulted (signal " << signal << ") at address 0x" << std::hex << gFaultAddress;
  }
  // Reached on every path out of the run, jumps included. watched and watchdog are not changed
  // after sigsetjmp, so their values are still valid.
  if (watched) timer_delete(watchdog);
  return outcome;
}

EFI_STATUS ResumeTest::RunEntry() {
  return S3ResumeModuleEntry(reinterpret_cast<EFI_PEI_FILE_HANDLE>(0x1234), pei.PeiServices());
}

// Does not return. back refers to RunResume's frame, so this may be called only while RunResume is
// active.
void ResumeTest::Finish(Outcome o) {
  outcome = o;
  longjmp(back, 1);
}

// Calls back into the module the way SMM and the executor do, catching what
// the module's halts throw: the frames below belong to another stack.
void ResumeTest::CallBack(uint64_t entry, uint64_t stack, uint64_t context1, uint64_t context2) {
  Outcome o = Outcome::Returned;
  try {
    FakeCallOnStack(static_cast<uintptr_t>(entry), static_cast<uintptr_t>(stack),
                       static_cast<uintptr_t>(context1), static_cast<uintptr_t>(context2));
  } catch (const fakes::Halted &h) {
    o = Outcome::Halted;
    halt = h.how;
  } catch (const fakes::Transferred &) {
    o = Outcome::Transferred64;
  } catch (...) {
    o = Outcome::Crashed;
  }
  // A longjmp restores the stack pointer saved in RunResume, whereas an exception would have to
  // unwind through frames on a different stack.
  Finish(o);
}

// Runs on the stack the module switched to and does not return to the module. Each case ends in
// Finish or in CallBack, which itself ends in Finish, so no case falls into the next.
void ResumeTest::OnStackEntry(unsigned which, uintptr_t esp) {
  EntryRecord entry = ReadEntry(which, esp);
  switch (which) {
    case kSmmEntry: {
      smmEntry = entry;
      events.push_back({"SMM S3 code", cpu.trace.size()});
      const auto &r = SmmRecord();
      // The return fields are read from the record only now, because the module fills them in
      // before it enters SMM.
      CallBack(r.ReturnEntryPoint, r.ReturnStackPointer, r.ReturnContext1, r.ReturnContext2);
    }
    case kExecutorEntry: {
      executorEntry = entry;
      events.push_back({"Executor", cpu.trace.size()});
      interruptsAtExecutorEntry = cpu.interruptsEnabled;
      dataSelectorAtExecutorEntry = cpu.dataSelector;
      auto *state = reinterpret_cast<PEI_S3_RESUME_STATE *>(static_cast<uintptr_t>(entry.context2));
      stateAtExecutorEntry = *state;
      if (!executorReturns) Finish(Outcome::ExecutorEntered);
      state->ScriptStatus = scriptStatus;
      state->RealModeTransfer = reinterpret_cast<uintptr_t>(RealModeTransferStandIn);
      // The executor ran with an IDT of its own, whose services slot is empty.
      cpu.idtr.Base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(otherIdt + 8));
      // A limit is the table size minus one: 7 covers a single 8-byte gate. The services slot lies
      // just below the base, which is why the base is not the start of otherIdt.
      cpu.idtr.Limit = 7;
      // The test's hook runs last, so it can override the results and the IDT set above before
      // control returns to the module.
      if (executorLeaves) executorLeaves();
      CallBack(state->ResumeEntry, state->ResumeStack, entry.context1, entry.context2);
    }
    case kOs32Entry:
      os32Entry = entry;
      Finish(Outcome::Os32);
    default:
      ADD_FAILURE() << "unknown stack entry " << which;
      Finish(Outcome::Crashed);
  }
}

// Text beyond 255 characters is cut, but the line ending is added afterwards and is present in any
// case.
std::string ResumeTest::Line(const char *format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return std::string(text) + "\r\n";
}

// Splits the console after each newline and keeps the line endings. An unfinished last line counts
// too: "a\r\nb" gives "a\r\n" and "b".
std::vector<std::string> ResumeTest::ConsoleLines() const {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < cpu.console.size()) {
    size_t end = cpu.console.find('\n', start);
    if (end == std::string::npos) end = cpu.console.size() - 1;
    lines.push_back(cpu.console.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

std::string ResumeTest::ConsoleLine(size_t i) const {
  std::vector<std::string> lines = ConsoleLines();
  return i < lines.size() ? lines[i] : std::string();
}

std::string ResumeTest::LastLine() const {
  std::vector<std::string> lines = ConsoleLines();
  return lines.empty() ? std::string() : lines.back();
}

std::vector<const EFI_GUID *> ResumeTest::InstalledPpis() const {
  std::vector<const EFI_GUID *> out;
  for (size_t i = fixturePpis; i < pei.ppis.size(); ++i) out.push_back(pei.ppis[i].descriptor->Guid);
  return out;
}

// nth counts from 0 and drops only on a match, because the second operand is evaluated only then.
// For nth = 1 the first match lowers it to 0 and the second is returned; with too few matches the
// result is SIZE_MAX.
size_t ResumeTest::TracePositionOf(fakes::Op op, size_t nth) const {
  for (size_t i = 0; i < cpu.trace.size(); ++i)
    if (cpu.trace[i].op == op && nth-- == 0) return i;
  return SIZE_MAX;
}

}  // namespace wakeup_test
