// At every boot the stored preference goes to the graphics console through
// three dynamic PCD entries, unchecked: their consumer decides what it honours.
#include "display-prefs/DriverEntry.h"
#include "display-prefs/DxeServices.h"
#include "display-prefs/StoredConfig.h"
#include "support/Debug.h"

namespace {

constexpr UINT8 ResolutionOriginStored = 1;

}  // namespace

void ExecutePlatformConfig(void) {
  PlatformConfigRecord Record;
  UINT64 ElementsPresent = 0;
  EFI_STATUS Status = ReadStoredConfig(&Record, &ElementsPresent);
  if (EFI_ERROR(Status)) {
    DEBUG_PRINT(Status == EFI_NOT_FOUND ? DEBUG_LEVEL_VERBOSE : DEBUG_LEVEL_ERROR,
                "%a: failed to load platform config: %r\n", "ExecutePlatformConfig", Status);
    return;
  }
  if ((ElementsPresent & ELEMENT_RESOLUTION) == 0) {
    return;
  }
  PcdDatabaseProtocol *Pcd = PcdServiceGet();
  if (Pcd == nullptr) {
    return;  // only reached if a debugger releases the assertion
  }
  RETURN_STATUS PcdStatus = Pcd->SetUint32ByToken(PcdConsoleWidth, Record.Width);
  ASSERT_RETURN_ERROR(PcdStatus);
  PcdStatus = Pcd->SetUint32ByToken(PcdConsoleHeight, Record.Height);
  ASSERT_RETURN_ERROR(PcdStatus);
  PcdStatus = Pcd->SetUint8ByToken(PcdConsoleResolutionOrigin, ResolutionOriginStored);
  ASSERT_RETURN_ERROR(PcdStatus);
}
