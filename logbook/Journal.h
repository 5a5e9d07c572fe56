// The status-code journal: a GUID HOB holding a ring of 85 fixed-size records,
// left in the HOB list for the phases that follow PEI.
#pragma once
#include "efi/Hob.h"
#include "efi/StatusCode.h"

#define JOURNAL_RECORDS 85
#define JOURNAL_RECORD_AREA_SIZE 1024

// 060CC026-4C0D-4DDA-8F41-595FEF00A502
#define JOURNAL_GUID \
  { 0x060CC026, 0x4C0D, 0x4DDA, { 0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02 } }
extern "C" const EFI_GUID JournalGuid;

// Start of the HOB's data area; the record area follows it.
struct JournalPacketHeader {
  UINT16 WrapCount;       // completed passes over the ring, modulo 65536
  UINT16 NextRecord;      // slot written next, 0 to 84
  UINT32 RecordCapacity;  // JOURNAL_RECORDS
};
static_assert(sizeof(JournalPacketHeader) == 8, "packet header");
static_assert(__builtin_offsetof(JournalPacketHeader, NextRecord) == 2, "NextRecord");
static_assert(__builtin_offsetof(JournalPacketHeader, RecordCapacity) == 4, "RecordCapacity");

struct JournalRecord {
  EFI_STATUS_CODE_TYPE Type;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
};
static_assert(sizeof(JournalRecord) == 12, "records lie back to back");
static_assert(__builtin_offsetof(JournalRecord, Instance) == 8, "Instance");

#define JOURNAL_DATA_SIZE (sizeof(JournalPacketHeader) + JOURNAL_RECORD_AREA_SIZE)
static_assert(JOURNAL_DATA_SIZE == 1032, "journal data area");
static_assert(sizeof(EFI_HOB_GUID_TYPE) + JOURNAL_DATA_SIZE == 1056, "journal HOB length");
// 85 whole records fill 1020 bytes; the last 4 of the area are spare.
static_assert(JOURNAL_RECORDS * sizeof(JournalRecord) <= JOURNAL_RECORD_AREA_SIZE &&
                  (JOURNAL_RECORDS + 1) * sizeof(JournalRecord) > JOURNAL_RECORD_AREA_SIZE,
              "the ring holds as many whole records as fit");

inline JournalRecord *JournalRecords(JournalPacketHeader *PacketHeader) {
  return (JournalRecord *)(PacketHeader + 1);
}
