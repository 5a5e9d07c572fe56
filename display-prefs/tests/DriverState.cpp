/*
 * Clears the driver's globals without calling any firmware service, so a pool block or event one
 * of them still names is forgotten, not freed; unloading the driver has to come first.
 */
#include "DriverState.h"

#include "display-prefs/DriverEntry.h"
#include "display-prefs/DxeServices.h"
#include "display-prefs/GraphicsModes.h"

void ResetDriverState() {
  gImageHandle = nullptr;
  gST = nullptr;
  gBS = nullptr;
  gRT = nullptr;
  mDevicePathLibDevicePathUtilities = nullptr;
  HiiStringService = nullptr;
  HiiDatabaseService = nullptr;
  HiiRoutingService = nullptr;
  HiiFontService = nullptr;
  HiiImageService = nullptr;
  mPcd = nullptr;
  mGopModes = nullptr;
  mGopModeCount = 0;
  mGopEvent = nullptr;
  GopRegistration = nullptr;
  FormPackagesHandle = nullptr;
  ConfigAccess = {};
}
