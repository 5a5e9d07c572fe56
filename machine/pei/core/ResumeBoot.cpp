// The resume boot after a real wake.
#include "machine/pei/core/ResumeBoot.h"

#include "machine/pei/core/BootInfo.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/PeiBoot.h"
#include "machine/pei/platform/ResumeRecords.h"
#include "machine/pei/core/ResumeEntry.h"
#include "machine/pei/platform/ResumeStandIns.h"

namespace {
// Drives the boot after a wake and times it. RunResumeBoot stamps its start, checks the kept
// module files, runs the PEI phase and calls S3RestoreConfig2 only if no check has failed.
// PrintWakeSteps later combines that stamp with the re-entry stub's and those in gResume, so it is
// meaningful only after a wake has passed through all these points.
UINT64 mTscAtResumeBoot;
}  // namespace

void PrintWakeSteps(UINT32 Cycle, UINT32 Cycles, UINT32 VectorBits) {
  UINT64 Now = ReadTimeStamp();
  UINT64 Stub = ResumeEntryTimeStamp();
  // Each step is the difference of two neighbouring stamps: stamps 1000 at the stub and 1500 at
  // the resume boot print 500 for the first step.
  PrintSummary("[pei] cycle %d of %d: resume boot, %d-bit waking vector, OS memory and lock boxes byte-exact; "
               "wake steps in TSC ticks: re-entry stub %ld, resume boot %ld, S3RestoreConfig2 %ld, executor %ld, "
               "to the OS vector %ld, OS checks %ld; TSC %ld\n",
               Cycle, Cycles, VectorBits, mTscAtResumeBoot - Stub, gResume.TscAtCall - mTscAtResumeBoot,
               gResume.TscExecutorIn - gResume.TscAtCall, gResume.TscExecutorOut - gResume.TscExecutorIn,
               gResume.TscAtVector - gResume.TscExecutorOut, Now - gResume.TscAtVector, Now);
}

void CallS3RestoreConfig2(void) {
  constexpr EFI_GUID S3Resume2PpiGuid = EFI_PEI_S3_RESUME2_PPI_GUID;
  auto *Resume = (EFI_PEI_S3_RESUME2_PPI *)FindPpi(&S3Resume2PpiGuid, 0);
  if (Resume == nullptr) return;
  Print("[pei] calling S3RestoreConfig2 as the DXE IPL does\n");
  gResume.TscAtCall = ReadTimeStamp();
  EFI_STATUS Status = Resume->S3RestoreConfig2(Resume);
  Print("[pei] S3RestoreConfig2 returned %r\n", Status);
  // Reaching this line is itself the failure, whatever Status holds.
  Check(FALSE, "S3RestoreConfig2 never returns");
}

void RunResumeBoot(void (*BeforeWakeup)(void), void (*BeforeRestore)(void)) {
  mTscAtResumeBoot = ReadTimeStamp();
  Check(BootModulesUntouched(), "the multiboot module files are as the first boot found them");
  if (BootPei(SavedBootInfo(), TESTBED_BOOT_ON_S3_RESUME, BeforeWakeup)) {
    if (BeforeRestore != nullptr) BeforeRestore();
    if (FailedChecks() == 0) CallS3RestoreConfig2();
  }
  // Reached after a failed boot, a failed check, or a restore call that came back.
  FinishScenario();
}
