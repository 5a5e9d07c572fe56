// Adding and removing status-code handlers in the handler tables.
#include "support/Debug.h"
#include "switchboard/HandlerTable.h"
#include "switchboard/Switchboard.h"

namespace {

struct SlotChoice {
  HandlerTable *Table;
  UINT32 Position;
};

// Searches one table for Callback (TRUE when the table holds it) and, while no
// slot is chosen yet, chooses a free one in it: the end of the used part when
// the table has room, else the lowest blank.
BOOLEAN SearchTableAndChooseSlot(HandlerTable *Table, EFI_PEI_RSC_HANDLER_CALLBACK Callback,
                                 SlotChoice *Free) {
  UINT32 Count = Table->NumberOfEntries;
  if (Free->Table == nullptr && Count < HANDLERS_PER_TABLE) {
    *Free = {Table, Count};
  }
  for (UINT32 Index = 0; Index < Count; Index++) {
    if (Table->Entries[Index] == Callback) {
      return TRUE;
    }
    if (Free->Table == nullptr && Table->Entries[Index] == nullptr) {
      *Free = {Table, Index};
    }
  }
  return FALSE;
}

}  // namespace

namespace switchboard {

EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Every table is searched for a duplicate before anything is written.
  SlotChoice Free = {nullptr, 0};
  for (EFI_HOB_GUID_TYPE *Hob = FirstHandlerTableHob(); Hob != nullptr;
       Hob = NextHandlerTableHob(Hob)) {
    if (SearchTableAndChooseSlot(TableOf(Hob), Callback, &Free)) {
      return EFI_ALREADY_STARTED;
    }
  }
  if (Free.Table == nullptr) {
    UINT32 *NumberOfEntries = AddHandlerTable();
    if (NumberOfEntries == nullptr) {
      return EFI_OUT_OF_RESOURCES;  // only reached if a debugger releases the assertion
    }
    Free = {TableOfCount(NumberOfEntries), 0};
  }
  Free.Table->Entries[Free.Position] = Callback;
  if (Free.Position == Free.Table->NumberOfEntries) {
    Free.Table->NumberOfEntries = Free.Position + 1;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK Callback) {
  if (Callback == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (EFI_HOB_GUID_TYPE *Hob = FirstHandlerTableHob(); Hob != nullptr;
       Hob = NextHandlerTableHob(Hob)) {
    HandlerTable *Table = TableOf(Hob);
    for (UINT32 Index = 0; Index < Table->NumberOfEntries; Index++) {
      if (Table->Entries[Index] == Callback) {
        // Slots are blanked, never closed up, so positions stay stable.
        Table->Entries[Index] = nullptr;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace switchboard
