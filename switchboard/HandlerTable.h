// The router's handler tables: GUID HOBs of 64 handler slots each, found again
// by walking the HOB list on every call (the module keeps no table address).
#pragma once
#include "efi/Hob.h"
#include "efi/StatusCodePpi.h"
#include "support/PeiAccess.h"

#define HANDLERS_PER_TABLE 64

// E701458C-4900-4CA5-B772-3D37949F7927
#define HANDLER_TABLE_GUID \
  { 0xE701458C, 0x4900, 0x4CA5, { 0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27 } }
extern "C" const EFI_GUID HandlerTableGuid;

// Data area of one table HOB. Slots below NumberOfEntries hold a handler or 0
// (a removed one); slots at NumberOfEntries and above are never read.
struct HandlerTable {
  UINT32 NumberOfEntries;
  EFI_PEI_RSC_HANDLER_CALLBACK Entries[HANDLERS_PER_TABLE];
};
static_assert(sizeof(HandlerTable) == 260, "table data area");
static_assert(__builtin_offsetof(HandlerTable, NumberOfEntries) == 0, "the count opens the data area");
static_assert(__builtin_offsetof(HandlerTable, Entries) == 4, "slots follow the count");
static_assert(sizeof(EFI_HOB_GUID_TYPE) + sizeof(HandlerTable) == 284, "table HOB length");

extern "C" {
// Creates one more table with no entry in use; returns its NumberOfEntries.
UINT32 *AddHandlerTable(void);
// The first table HOB in list order, and the one after Hob; null at the end.
EFI_HOB_GUID_TYPE *FirstHandlerTableHob(void);
EFI_HOB_GUID_TYPE *NextHandlerTableHob(const EFI_HOB_GUID_TYPE *Hob);
}

inline HandlerTable *TableOf(EFI_HOB_GUID_TYPE *Hob) { return (HandlerTable *)GUID_HOB_DATA(Hob); }
// The table whose NumberOfEntries AddHandlerTable returned.
inline HandlerTable *TableOfCount(UINT32 *NumberOfEntries) {
  return (HandlerTable *)((UINT8 *)NumberOfEntries - __builtin_offsetof(HandlerTable, NumberOfEntries));
}
