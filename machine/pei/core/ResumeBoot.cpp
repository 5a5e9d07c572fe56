// The resume boot after a real wake.
#include "machine/pei/core/ResumeBoot.h"

#include "machine/pei/core/BootInfo.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/PeiBoot.h"
#include "machine/pei/platform/ResumeRecords.h"
#include "machine/pei/platform/ResumeStandIns.h"

void CallS3RestoreConfig2(void) {
  constexpr EFI_GUID S3Resume2PpiGuid = EFI_PEI_S3_RESUME2_PPI_GUID;
  auto *Resume = (EFI_PEI_S3_RESUME2_PPI *)FindPpi(&S3Resume2PpiGuid, 0);
  if (Resume == nullptr) return;
  Print("[pei] calling S3RestoreConfig2 as the DXE IPL does\n");
  gResume.TscAtCall = ReadTimeStamp();
  EFI_STATUS Status = Resume->S3RestoreConfig2(Resume);
  Print("[pei] S3RestoreConfig2 returned %r\n", Status);
  Check(FALSE, "S3RestoreConfig2 never returns");
}

void RunResumeBoot(void (*BeforeWakeup)(void), void (*BeforeRestore)(void)) {
  Check(BootModulesUntouched(), "the multiboot module files are as the first boot found them");
  if (BootPei(SavedBootInfo(), TESTBED_BOOT_ON_S3_RESUME, BeforeWakeup)) {
    if (BeforeRestore != nullptr) BeforeRestore();
    if (FailedChecks() == 0) CallS3RestoreConfig2();
  }
  FinishScenario();
}
