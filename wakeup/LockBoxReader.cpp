// Reader of the lock box store: single restores by tag and the restore of
// every lock box marked for in-place restore.
#include "wakeup/LockBoxStore.h"

#include "support/BaseMemory.h"
#include "support/Debug.h"

LockBoxStoreRange mLockBoxStore;

namespace {

// The tag leads the record, so the record's address is the tag's.
const EFI_GUID *RecordTag(const LockBoxRecord *Record) {
  const void *Tag = Record;
  return (const EFI_GUID *)Tag;
}

const LockBoxRecord *FindLockBox(const EFI_GUID *Tag) {
  for (UINTN Slot = mLockBoxStore.FirstRecord; Slot < mLockBoxStore.RecordsEnd;
       Slot += sizeof(LockBoxRecord)) {
    const LockBoxRecord *Record = (const LockBoxRecord *)Slot;
    if (Record->Length == 0) {
      break;
    }
    if (GuidEqual(RecordTag(Record), Tag)) {
      return Record;
    }
  }
  return nullptr;
}

// The home range must lie below 4 GiB. The start is tested on its own so that
// a 64-bit sum that wraps cannot pass for a low address.
BOOLEAN HomeRangeFits(const LockBoxRecord *Record) {
  UINT64 Home = Record->HomeAddress;
  return (BOOLEAN)(Home < 0x100000000ull && Home + Record->Length - 1 < 0x100000000ull);
}

}  // namespace

extern "C" {

RETURN_STATUS LockBoxStoreAttach(void) {
  mLockBoxStore.FirstRecord = LOCK_BOX_FIRST_RECORD;
  mLockBoxStore.RecordsEnd = LOCK_BOX_RECORDS_END;
  volatile UINT32 *Signature = (volatile UINT32 *)(UINTN)LOCK_BOX_STORE_BASE;
  if (*Signature != LOCK_BOX_STORE_SIGNATURE) {
    *Signature = LOCK_BOX_STORE_SIGNATURE;
  }
  return EFI_SUCCESS;
}

EFI_STATUS RestoreLockBox(const EFI_GUID *Tag, void *Destination, UINTN *DestinationSize) {
  DEBUG_PRINT(DEBUG_LEVEL_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreLockBox", Tag, Destination);
  if ((Destination == NULL) != (DestinationSize == NULL)) {
    return EFI_INVALID_PARAMETER;
  }
  const LockBoxRecord *Record = FindLockBox(Tag);
  if (Record == nullptr) {
    return EFI_NOT_FOUND;
  }
  void *Target;
  if (Destination == NULL) {
    if ((Record->Flags & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
      return EFI_WRITE_PROTECTED;
    }
    if (!HomeRangeFits(Record)) {
      return EFI_UNSUPPORTED;
    }
    Target = (void *)(UINTN)Record->HomeAddress;
  } else {
    if (*DestinationSize < Record->Length) {
      *DestinationSize = Record->Length;
      return EFI_BUFFER_TOO_SMALL;
    }
    *DestinationSize = Record->Length;
    Target = Destination;
  }
  MemCopy(Target, (const void *)(UINTN)Record->SavedAt, Record->Length);
  return EFI_SUCCESS;
}

EFI_STATUS RestoreAllLockBoxInPlace(void) {
  for (UINTN Slot = mLockBoxStore.FirstRecord; Slot < mLockBoxStore.RecordsEnd;
       Slot += sizeof(LockBoxRecord)) {
    const LockBoxRecord *Record = (const LockBoxRecord *)Slot;
    if (Record->Length == 0) {
      break;
    }
    if ((Record->Flags & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) {
      continue;
    }
    if (!HomeRangeFits(Record)) {
      return EFI_UNSUPPORTED;
    }
    void *Home = (void *)(UINTN)Record->HomeAddress;
    MemCopy(Home, (const void *)(UINTN)Record->SavedAt, Record->Length);
    DEBUG_PRINT(DEBUG_LEVEL_VERBOSE, "%a: Guid=%g Buffer=%p\n", "RestoreAllLockBoxInPlace",
                RecordTag(Record), Home);
  }
  return EFI_SUCCESS;
}

}  // extern "C"
