/*
 * Plays a lock box writer over two fixed areas, one for records and one for the saved bytes.
 * StartLockBoxStore must run first, since it sets the position SaveLockBox copies to.
 */
#include "machine/pei/platform/LockBoxWriter.h"

#include "machine/pei/core/Console.h"
#include "machine/pei/platform/ResumeRecords.h"
#include "support/BaseMemory.h"

namespace {

constexpr UINTN SavedArea = 0x00910000;
constexpr UINTN SavedAreaSize = 0x00010000;
constexpr UINTN Slots = (LOCK_BOX_STORE_SIZE - sizeof(LockBoxStoreHeader)) / sizeof(LockBoxRecord);

UINTN mUsedSlots;
UINTN mNextCopy;

LockBoxRecord *Slot(UINTN Index) {
  return (LockBoxRecord *)(LOCK_BOX_STORE_BASE + sizeof(LockBoxStoreHeader)) + Index;
}

}  // namespace

void StartLockBoxStore(void) {
  MemZero((void *)LOCK_BOX_STORE_BASE, LOCK_BOX_STORE_SIZE);
  MemZero((void *)SavedArea, SavedAreaSize);
  ((LockBoxStoreHeader *)LOCK_BOX_STORE_BASE)->Signature = LOCK_BOX_STORE_SIGNATURE;
  mUsedSlots = 0;
  mNextCopy = SavedArea;
}

BOOLEAN SaveLockBox(const EFI_GUID &Tag, const void *Data, UINT32 Length, UINTN Home, UINT64 Flags) {
  // Tested before anything is written, so a refused box leaves the store unchanged; an empty box
  // is refused too.
  if (mUsedSlots == Slots || mNextCopy + Length > SavedArea + SavedAreaSize || Length == 0) {
    Print("[pei] lock box writer: no room for %g\n", &Tag);
    return FALSE;
  }
  MemCopy((void *)mNextCopy, Data, Length);
  *Slot(mUsedSlots++) = {Tag, Home, mNextCopy, Length, Flags};
  // Rounds up to 16 bytes: after 20 bytes at 0x910000 the next copy starts at 0x910020.
  mNextCopy = (mNextCopy + Length + 15) & ~(UINTN)15;
  return TRUE;
}
