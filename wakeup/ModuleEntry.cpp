// Module entry: runs on every boot, sets up the chipset, binds the lock box
// store and offers the S3 resume PPI.
#include "support/Debug.h"
#include "support/PeiAccess.h"
#include "wakeup/AcpiTimerLib.h"
#include "wakeup/LockBoxStore.h"
#include "wakeup/S3Resume.h"
#include "wakeup/WakeupGuids.h"

extern "C" {
constinit const EFI_GUID CallerGuid = {
    0x89E549B0, 0x7CFE, 0x449D, {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};

constinit EFI_PEI_S3_RESUME2_PPI mS3ResumePpi = {S3RestoreConfig2};
constinit const EFI_PEI_PPI_DESCRIPTOR mS3ResumePpiList = {PPI_LIST_ONE, &gEfiPeiS3Resume2PpiGuid,
                                                           &mS3ResumePpi};

EFI_STATUS EFIAPI S3ResumeModuleEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                      const EFI_PEI_SERVICES **PeiServices) {
  (void)FileHandle;
  RETURN_STATUS Status = AcpiTimerLibConstructor();
  ASSERT_RETURN_ERROR(Status);
  LockBoxStoreAttach();

  Status = (*PeiServices)->InstallPpi(PeiServices, &mS3ResumePpiList);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}
}
