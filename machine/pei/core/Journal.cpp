// Journal HOB: PacketHeader (WrapCount, NextRecord, RecordCapacity), then 85
// records of 12 bytes. Arrival order: slots NextRecord..84 once the ring has
// wrapped, then slots 0..NextRecord-1.
#include "machine/pei/core/Journal.h"

#include "efi/Hob.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"

namespace {

// 060CC026-4C0D-4DDA-8F41-595FEF00A502
constexpr EFI_GUID JournalGuid = {0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};
constexpr UINT32 JournalRecords = 85;
// The GUID HOB header (24), PacketHeader (8) and 85 records of 12 bytes make 1052, rounded up to
// the 8-byte multiple that HOB lengths keep: 1056.
constexpr UINT16 JournalHobLength = 1056;

struct JournalHeader {
  UINT16 WrapCount;
  UINT16 NextRecord;
  UINT32 RecordCapacity;
};
static_assert(sizeof(JournalHeader) == 8, "PacketHeader");
static_assert(sizeof(JournalEntry) == 12, "JournalRecord");

BOOLEAN SameRecord(const JournalEntry &A, const JournalEntry &B) {
  return A.Type == B.Type && A.Value == B.Value && A.Instance == B.Instance;
}

}  // namespace

// Gives up early when there is not exactly one HOB or its header is out of range, because the
// later reads depend on both. Otherwise it goes through all stored records, so one run reports
// each mismatch.
void CheckJournal(const JournalEntry *Expected, UINTN ExpectedCount) {
  UINTN HobCount = 0;
  EFI_HOB_GUID_TYPE *Hob = FindGuidHob(&JournalGuid, &HobCount);
  if (!Check(Hob != nullptr && HobCount == 1, "exactly one journal HOB")) return;
  const auto *Header = (const JournalHeader *)(Hob + 1);
  const auto *Slots = (const JournalEntry *)(Header + 1);
  Print("[pei] journal: HobLength %d, WrapCount %d, NextRecord %d, RecordCapacity %d\n",
        Hob->Header.HobLength, Header->WrapCount, Header->NextRecord, Header->RecordCapacity);
  Check(Hob->Header.HobLength >= JournalHobLength, "journal HobLength of at least 1056");
  if (!Check(Header->RecordCapacity == JournalRecords && Header->NextRecord < JournalRecords,
             "journal header in range")) {
    return;
  }
  // Before the first wrap only the slots below NextRecord are filled; afterwards all 85 are, and
  // NextRecord names the oldest record, the next to be overwritten.
  UINTN Stored = Header->WrapCount == 0 ? Header->NextRecord : JournalRecords;
  UINTN First = Header->WrapCount == 0 ? 0 : Header->NextRecord;
  for (UINTN Order = 0; Order < Stored; Order++) {
    // With one wrap and NextRecord 3, Order 0 reads slot 3, Order 81 reads slot 84 and Order 82
    // comes round to slot 0.
    const JournalEntry &Record = Slots[(First + Order) % JournalRecords];
    Print("[pei] journal %2d: type 0x%08x value 0x%08x instance %u\n", Order + 1, Record.Type,
          Record.Value, Record.Instance);
    // Records beyond ExpectedCount are printed but not compared; the count check after the loop
    // reports them.
    if (Order < ExpectedCount && !SameRecord(Record, Expected[Order])) {
      PrintFailure("[pei] FAIL: expected type 0x%08x value 0x%08x instance %u\n", Expected[Order].Type,
            Expected[Order].Value, Expected[Order].Instance);
      Check(FALSE, "journal record as reported");
    }
  }
  Check(Stored == ExpectedCount, "journal holds every status code reported since Logbook started");
}

UINTN JournalHobCount(void) {
  UINTN HobCount = 0;
  FindGuidHob(&JournalGuid, &HobCount);
  return HobCount;
}
