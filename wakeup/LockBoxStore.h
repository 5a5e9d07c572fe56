// The lock box store: a table at a fixed physical address that the writer of
// an earlier boot filled; this module only reads it (and stamps its signature).
#pragma once
#include "wakeup/PackedUint64.h"
#include "efi/Types.h"

#define LOCK_BOX_STORE_BASE 0x806000u
#define LOCK_BOX_STORE_SIZE 0x1000u
#define LOCK_BOX_STORE_SIGNATURE 0x5347424Cu  // "LBGS"

struct LockBoxStoreHeader {
  UINT32 Signature;
  UINT8 WriterBookkeeping[8];  // the writer's; never read or written here
};
static_assert(sizeof(LockBoxStoreHeader) == 12, "store header");

struct __attribute__((packed)) LockBoxRecord {
  EFI_GUID Tag;
  PACKED_UINT64 HomeAddress;
  PACKED_UINT64 SavedAt;
  UINT32 Length;  // 0: never used; ends the used part of the store
  PACKED_UINT64 Flags;
};
static_assert(sizeof(LockBoxRecord) == 44, "lock box record");
static_assert(__builtin_offsetof(LockBoxRecord, HomeAddress) == 16, "HomeAddress");
static_assert(__builtin_offsetof(LockBoxRecord, SavedAt) == 24, "SavedAt");
static_assert(__builtin_offsetof(LockBoxRecord, Length) == 32, "Length");
static_assert(__builtin_offsetof(LockBoxRecord, Flags) == 36, "Flags");

#define LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE 0x1ull

#define LOCK_BOX_RECORD_COUNT ((LOCK_BOX_STORE_SIZE - sizeof(LockBoxStoreHeader)) / sizeof(LockBoxRecord))
static_assert(LOCK_BOX_RECORD_COUNT == 92, "92 slots in a 4 KiB store");
#define LOCK_BOX_FIRST_RECORD (LOCK_BOX_STORE_BASE + sizeof(LockBoxStoreHeader))
#define LOCK_BOX_RECORDS_END (LOCK_BOX_FIRST_RECORD + LOCK_BOX_RECORD_COUNT * sizeof(LockBoxRecord))
static_assert(LOCK_BOX_FIRST_RECORD == 0x80600C && LOCK_BOX_RECORDS_END == 0x806FDC, "slot range");

// Bounds of the slot array, set by LockBoxStoreAttach.
struct LockBoxStoreRange {
  UINTN FirstRecord;
  UINTN RecordsEnd;
};
extern LockBoxStoreRange mLockBoxStore;

extern "C" {
RETURN_STATUS LockBoxStoreAttach(void);
EFI_STATUS RestoreLockBox(const EFI_GUID *Tag, void *Destination, UINTN *DestinationSize);
EFI_STATUS RestoreAllLockBoxInPlace(void);
}
