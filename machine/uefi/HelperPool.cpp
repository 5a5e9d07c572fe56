/*
 * Takes pool memory through mHelperSystemTable, which must be set first; a failed allocation
 * becomes null, so callers test only the pointer.
 */
#include "machine/uefi/HelperPool.h"

#include "efi/SystemTable.h"
#include "machine/uefi/HelperConsole.h"

void *HelperAllocate(UINTN Size) {
  void *Buffer = nullptr;
  EFI_STATUS Status =
      mHelperSystemTable->BootServices->AllocatePool(EfiBootServicesData, Size, &Buffer);
  return EFI_ERROR(Status) ? nullptr : Buffer;
}

void HelperFree(void *Buffer) {
  if (Buffer != nullptr) {
    mHelperSystemTable->BootServices->FreePool(Buffer);
  }
}
