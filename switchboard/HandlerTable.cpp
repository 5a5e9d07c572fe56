// Creating and walking the handler table HOBs.
#include "switchboard/HandlerTable.h"

#include "support/Debug.h"

extern "C" {

const EFI_GUID HandlerTableGuid = HANDLER_TABLE_GUID;

UINT32 *AddHandlerTable(void) {
  UINT32 *NumberOfEntries = (UINT32 *)AddGuidHob(&HandlerTableGuid, sizeof(HandlerTable));
  ASSERT(NumberOfEntries != NULL);
  if (NumberOfEntries == NULL) {
    return nullptr;  // only reached if a debugger releases the assertion
  }
  // The slots stay as CreateHob left them: none is read before it is written.
  *NumberOfEntries = 0;
  return NumberOfEntries;
}

EFI_HOB_GUID_TYPE *FirstHandlerTableHob(void) {
  return (EFI_HOB_GUID_TYPE *)SeekFirstGuidHob(&HandlerTableGuid);
}

EFI_HOB_GUID_TYPE *NextHandlerTableHob(const EFI_HOB_GUID_TYPE *Hob) {
  return (EFI_HOB_GUID_TYPE *)SeekGuidHob(&HandlerTableGuid, HOB_NEXT(Hob));
}

}  // extern "C"
