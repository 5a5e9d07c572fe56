// Reading and writing "PlatformConfig". The variable has runtime access, so the
// operating system may have stored any length and any values: the read copies
// at most the 8 bytes of the record and validates nothing.
#include "display-prefs/StoredConfig.h"

#include "display-prefs/DriverGuids.h"
#include "display-prefs/DxeServices.h"
#include "efi/RuntimeServices.h"
#include "support/BaseMemory.h"

const CHAR16 PlatformConfigName[] = u"PlatformConfig";

static_assert(PLATFORM_CONFIG_ATTRIBUTES == (EFI_VARIABLE_NON_VOLATILE |
                                             EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                             EFI_VARIABLE_RUNTIME_ACCESS),
              "attributes written");

EFI_STATUS ReadStoredConfig(PlatformConfigRecord *Record, UINT64 *ElementsPresent) {
  void *Data;
  UINTN Size;
  EFI_STATUS Status = VariableReadAll(PlatformConfigName, &PlatformConfigGuid, &Data, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *ElementsPresent = 0;
  if (Size > sizeof(*Record)) {
    // A longer, later layout still starts with this record.
    MemCopy(Record, Data, sizeof(*Record));
    *ElementsPresent |= ELEMENT_RESOLUTION;
  } else {
    MemCopy(Record, Data, Size);
    MemZero((UINT8 *)Record + Size, sizeof(*Record) - Size);
    if (Size == sizeof(*Record)) {
      *ElementsPresent |= ELEMENT_RESOLUTION;
    }
  }
  if (Data != nullptr) {
    PoolFree(Data);
  }
  return EFI_SUCCESS;
}

EFI_STATUS WriteStoredConfig(UINT32 Width, UINT32 Height) {
  PlatformConfigRecord Record;
  MemZero(&Record, sizeof(Record));
  Record.Width = Width;
  Record.Height = Height;
  return gRT->SetVariable(PlatformConfigName, &PlatformConfigGuid, PLATFORM_CONFIG_ATTRIBUTES,
                          sizeof(Record), &Record);
}
