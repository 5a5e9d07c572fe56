// Dispatch of the volume's PEIMs and the checks on what each one publishes.
#include "machine/pei/core/PeiBoot.h"

#include "machine/pei/core/Console.h"
#include "machine/pei/core/Dispatcher.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/Modules.h"
#include "machine/pei/platform/ResumeRecords.h"

namespace {

// Runs a PEI boot and checks it from outside the modules. BootPei proves that status codes have no
// receiver at first, installs a counting receiver of its own, opens the volume and hands the
// dispatcher two hooks. The hooks look the file up in a table of known modules and run that
// module's checks before and after its entry. The call counter links the stages: it must reach one
// before Switchboard and stay there once Switchboard has taken over.
constexpr EFI_GUID ProgressCodePpiGuid = EFI_PEI_PROGRESS_CODE_PPI_GUID;
constexpr EFI_GUID RscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;
constexpr EFI_GUID S3Resume2PpiGuid = EFI_PEI_S3_RESUME2_PPI_GUID;

// BootPei resets this on each run, so the comparisons with 1 hold for a later boot too.
UINTN mTestBedProgressCalls;

// The progress-code PPI installed before Switchboard, which must replace it.
EFI_STATUS EFIAPI TestBedProgressCode(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type,
                                      EFI_STATUS_CODE_VALUE Value, UINT32, const EFI_GUID *,
                                      const EFI_STATUS_CODE_DATA *) {
  mTestBedProgressCalls++;
  Print("[pei] test bed progress-code PPI got 0x%08x 0x%08x\n", Type, Value);
  return EFI_SUCCESS;
}

EFI_PEI_PROGRESS_CODE_PPI mTestBedProgressPpi = {TestBedProgressCode};
EFI_PEI_PPI_DESCRIPTOR mTestBedProgressDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&ProgressCodePpiGuid, &mTestBedProgressPpi};

void InstallTestBedProgressPpi(void) {
  const EFI_PEI_SERVICES **Services = FoundationServices();
  // The descriptor is a static object because the installed PPI has to outlive this function.
  Check((*Services)->InstallPpi(Services, &mTestBedProgressDescriptor) == EFI_SUCCESS,
        "test bed progress-code PPI installed");
  Check(ReportThroughFoundation(EFI_PROGRESS_CODE, 0x03020000, 0, nullptr, nullptr) == EFI_SUCCESS &&
            mTestBedProgressCalls == 1,
        "a status code before Switchboard reaches the test bed's PPI");
}

void CheckSwitchboardPpis(void) {
  const LoadedImage &Image = Module(SwitchboardModule).Image;
  auto *Progress = (EFI_PEI_PROGRESS_CODE_PPI *)FindPpi(&ProgressCodePpiGuid, 0);
  // Being non-null is not enough: the function pointer must lie inside Switchboard's loaded image,
  // which shows whose PPI was found.
  Check(Progress != nullptr && Progress != &mTestBedProgressPpi &&
            ImageContains(Image, (UINTN)Progress->ReportStatusCode),
        "Switchboard's progress-code PPI replaced the test bed's");
  // Two installs are expected, the test bed's and Switchboard's, yet only instance 0 may exist. An
  // instance 1 would mean the first PPI was left in place beside the new one.
  Check(FindPpi(&ProgressCodePpiGuid, 1) == nullptr && PpiInstallCount(&ProgressCodePpiGuid) == 2,
        "the progress-code PPI was reinstalled, not installed twice");
  auto *Handler = (EFI_PEI_RSC_HANDLER_PPI *)FindPpi(&RscHandlerPpiGuid, 0);
  Check(Handler != nullptr && ImageContains(Image, (UINTN)Handler->Register) &&
            ImageContains(Image, (UINTN)Handler->Unregister),
        "Switchboard's handler PPI installed");
  // The count still being 1 shows the report went elsewhere, while EFI_SUCCESS shows that it was
  // accepted.
  Check(ReportThroughFoundation(EFI_PROGRESS_CODE, 0x03020001, 0, nullptr, nullptr) == EFI_SUCCESS &&
            mTestBedProgressCalls == 1,
        "a status code after Switchboard no longer reaches the test bed's PPI");
}

void CheckWakeupPpi(void) {
  auto *Resume = (EFI_PEI_S3_RESUME2_PPI *)FindPpi(&S3Resume2PpiGuid, 0);
  Check(Resume != nullptr && ImageContains(Module(WakeupModule).Image, (UINTN)Resume->S3RestoreConfig2),
        "Wakeup's S3 resume PPI installed");
}

// Null when the caller of BootPei wants no hook; set before dispatch starts, as BeforeStart reads
// it.
void (*mBeforeWakeup)(void);

void CheckLogbookOrder(void) {
  Check(FindPpi(&RscHandlerPpiGuid, 0) != nullptr, "Logbook starts only once the handler PPI is installed");
}

// Before and After may be null; EntrySucceeds is the text of the check on the entry's status.
struct ModuleChecks {
  PeiModuleIndex Index;
  const CHAR8 *EntrySucceeds;
  void (*Before)(void);
  void (*After)(void);
};

const ModuleChecks mChecks[] = {
    {.Index = SwitchboardModule,
     .EntrySucceeds = "Switchboard entry succeeds",
     .Before = nullptr,
     .After = CheckSwitchboardPpis},
    {.Index = LogbookModule,
     .EntrySucceeds = "Logbook entry succeeds",
     .Before = CheckLogbookOrder,
     .After = nullptr},
    {.Index = WakeupModule,
     .EntrySucceeds = "Wakeup entry succeeds",
     .Before = nullptr,
     .After = CheckWakeupPpi},
};

// Matches by the address of the FvFile and not by its contents, so a copy of the record would not
// be found. Null means a file without checks here, and both hooks then do nothing.
const ModuleChecks *ChecksOf(const FvFile &File) {
  for (const ModuleChecks &Entry : mChecks) {
    if (Module(Entry.Index).File == &File) return &Entry;
  }
  return nullptr;
}

void BeforeStart(const FvFile &File) {
  const ModuleChecks *Checks = ChecksOf(File);
  if (Checks == nullptr) return;
  if (Checks->Before != nullptr) Checks->Before();
  // The caller's hook comes after the table's own Before check, as the last step of this function.
  if (Checks->Index == WakeupModule && mBeforeWakeup != nullptr) mBeforeWakeup();
}

void AfterStart(const FvFile &File, EFI_STATUS Status) {
  const ModuleChecks *Checks = ChecksOf(File);
  if (Checks == nullptr) return;
  // The status check does not decide whether After runs: a module whose entry failed still has its
  // PPIs looked at if Check returns.
  Check(Status == EFI_SUCCESS, Checks->EntrySucceeds);
  if (Checks->After != nullptr) Checks->After();
}

}  // namespace

EFI_STATUS ReportThroughFoundation(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32 Instance, const EFI_GUID *CallerId,
                                   const EFI_STATUS_CODE_DATA *Data) {
  const EFI_PEI_SERVICES **Services = FoundationServices();
  return (*Services)->ReportStatusCode(Services, Type, Value, Instance, CallerId, Data);
}

BOOLEAN BootPei(const MultibootInfo *Info, EFI_BOOT_MODE BootMode, void (*BeforeWakeup)(void)) {
  StartFoundation(BootMode);
  mTestBedProgressCalls = 0;
  // This has to precede InstallTestBedProgressPpi, since afterwards a receiver exists and the
  // expected status could not occur.
  Check(ReportThroughFoundation(EFI_PROGRESS_CODE, 0x03020000, 0, nullptr, nullptr) == EFI_NOT_AVAILABLE_YET,
        "ReportStatusCode without a progress-code PPI is not available yet");
  InstallTestBedProgressPpi();
  if (!OpenPeiVolume(Info)) {
    Check(FALSE, "the firmware volume is among the multiboot modules and its header is sound");
    return FALSE;
  }
  mBeforeWakeup = BeforeWakeup;
  DispatchPeims({BeforeStart, AfterStart});
  // TRUE says that the dispatcher ran, not that the checks passed; callers ask FailedChecks for
  // that.
  return TRUE;
}
