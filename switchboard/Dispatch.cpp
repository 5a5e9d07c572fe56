// Handing one status code to every registered handler, in table and slot order.
#include "switchboard/HandlerTable.h"
#include "switchboard/Switchboard.h"

extern "C" EFI_STATUS EFIAPI DispatchStatusCode(const EFI_PEI_SERVICES **PeiServices,
                                                EFI_STATUS_CODE_TYPE Type,
                                                EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                const EFI_GUID *CallerId,
                                                const EFI_STATUS_CODE_DATA *Data) {
  for (EFI_HOB_GUID_TYPE *Hob = FirstHandlerTableHob(); Hob != nullptr;
       Hob = NextHandlerTableHob(Hob)) {
    HandlerTable *Table = TableOf(Hob);
    // The count and the slots are read as the loop goes: a handler may register
    // or remove others, or report a status code of its own (a nested dispatch).
    for (UINT32 Index = 0; Index < Table->NumberOfEntries; Index++) {
      EFI_PEI_RSC_HANDLER_CALLBACK Handler = Table->Entries[Index];
      if (Handler != nullptr) {
        Handler(PeiServices, Type, Value, Instance, CallerId, Data);
      }
    }
  }
  return EFI_SUCCESS;
}
