/*
 * Compares the home memory of each used lock box flagged for in-place restore with its saved copy,
 * byte by byte, and reports how many were compared and whether all matched.
 */
#include "machine/pei/os/LockBoxCheck.h"

#include "machine/pei/core/Console.h"
#include "machine/pei/platform/ResumeRecords.h"

namespace {
// Counts whole records after the header, which bounds the walk even when no slot has a zero
// Length.
constexpr UINTN Slots = (LOCK_BOX_STORE_SIZE - sizeof(LockBoxStoreHeader)) / sizeof(LockBoxRecord);

const LockBoxRecord *Slot(UINTN Index) {
  return (const LockBoxRecord *)(LOCK_BOX_STORE_BASE + sizeof(LockBoxStoreHeader)) + Index;
}

BOOLEAN HomeHoldsCopy(const LockBoxRecord &Record) {
  const auto *Home = (const volatile UINT8 *)(UINTN)Record.HomeAddress;
  const auto *Copy = (const volatile UINT8 *)(UINTN)Record.SavedAt;
  for (UINT32 Offset = 0; Offset < Record.Length; Offset++) {
    if (Home[Offset] != Copy[Offset]) {
      EFI_GUID Tag = Record.Tag;
      Print("[os] lock box %g: byte %d of its home 0x%x is 0x%02x, its saved copy at 0x%x holds 0x%02x\n",
            &Tag, Offset, (UINTN)Record.HomeAddress, Home[Offset], (UINTN)Record.SavedAt, Copy[Offset]);
      return FALSE;
    }
  }
  return TRUE;
}
}  // namespace

BOOLEAN RestoredLockBoxesHold(UINTN *Checked) {
  BOOLEAN Exact = TRUE;
  *Checked = 0;
  // The same walk as the reader's: used slots from the first, up to a zero Length.
  for (UINTN Index = 0; Index < Slots && Slot(Index)->Length != 0; Index++) {
    const LockBoxRecord &Record = *Slot(Index);
    if ((Record.Flags & LOCK_BOX_RESTORE_IN_PLACE) == 0) continue;
    (*Checked)++;
    // A mismatch does not end the walk, so each differing box is printed; with no box to check the
    // result is TRUE.
    if (!HomeHoldsCopy(Record)) Exact = FALSE;
  }
  return Exact;
}
