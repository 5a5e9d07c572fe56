// The DXE-phase lock box writer of the boot before a sleep, played by the
// test bed: it clears the store at 0x806000, stamps it, and enters one record
// per saved copy, in the order saved.
#pragma once
#include "efi/Types.h"

// Empties the store and the area the saved copies go to.
void StartLockBoxStore(void);
// Copies Length bytes of Data into the saved area and enters a record with
// Home (0 for a box that has none) and Flags; FALSE when the store is full.
BOOLEAN SaveLockBox(const EFI_GUID &Tag, const void *Data, UINT32 Length, UINTN Home, UINT64 Flags);
