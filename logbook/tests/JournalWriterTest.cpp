// RecordStatusCode: the ring of 85 records, its counters, and what it leaves alone.
#include "logbook/tests/JournalFixture.h"

namespace logbook_test {
namespace {

// The tests feed numbered reports to RecordStatusCode on a fake PEI platform and compare the
// ring's counters and slots with what the report numbers predict. This fixture lets LogbookEntry
// create the journal first; the JournalMissing tests start without one and either append their own
// HOB or leave it out. Nth gives each number its own record, so a slot's content tells which
// report wrote it last.
class JournalWriter : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    ASSERT_EQ(LogbookEntry(nullptr, nullptr), EFI_SUCCESS);
    // Offset 1052 is the 24-byte HOB header, the 8-byte packet header and 85 records of 12 bytes;
    // the 4 bytes left reach the HOB length of 1056.
    spare = Bytes(reinterpret_cast<uint8_t *>(JournalHob()) + 1052, 4);
  }
  void ReportRange(UINT32 first, UINT32 count, fakes::CallSite at = {}) {
    for (UINT32 n = first; n < first + count; ++n) Report(Nth(n), nullptr, nullptr, at);
  }
  // Hides the base class helper, so each position check in these tests also proves that no record
  // ran past slot 84.
  void ExpectPosition(UINT16 wrapCount, UINT16 nextRecord, fakes::CallSite at = {}) {
    JournalTest::ExpectPosition(wrapCount, nextRecord, at);
    fakes::CalledFrom called(at);
    EXPECT_EQ(Bytes(reinterpret_cast<uint8_t *>(JournalHob()) + 1052, 4), spare)
        << "the spare bytes were written";
  }
  std::vector<uint8_t> spare;
};

TEST_F(JournalWriter, FillsTheSlotsInOrderAndWrapsAfterThe85th) {
  Report(Nth(0));
  ExpectPosition(0, 1);
  EXPECT_EQ(Slot(0), Nth(0));
  EXPECT_EQ(Bytes(&JournalRecords(Header())[1], 12), std::vector<uint8_t>(12, 0xA5));

  ReportRange(1, 83);
  ExpectPosition(0, 84);
  Report(Nth(84));  // fills slot 84 and completes the first pass
  ExpectPosition(1, 0);
  for (UINT32 slot = 0; slot < 85; ++slot) EXPECT_EQ(Slot(slot), Nth(slot)) << slot;

  Report(Nth(85));  // overwrites slot 0
  ExpectPosition(1, 1);
  EXPECT_EQ(Slot(0), Nth(85));
  EXPECT_EQ(Slot(1), Nth(1));
}

// A Foundation moves the HOB list between reports: each report finds the
// journal again in the new list and writes nothing in the old copy.
TEST_F(JournalWriter, KeepsItsRingWhenTheHobListMoves) {
  ReportRange(0, 10);
  pei.MigrateHobList();
  ReportRange(10, 80);
  pei.MigrateHobList();
  Report(Nth(90));
  // 91 reports are one pass of 85 plus 6, so slots 0 to 5 hold reports 85 to 90 and the rest keep
  // the first pass.
  ExpectPosition(1, 6);
  for (UINT32 slot = 0; slot < 85; ++slot)
    EXPECT_EQ(Slot(slot), Nth(slot < 6 ? 85 + slot : slot)) << slot;
}

TEST_F(JournalWriter, RecordsInArrivalOrderAfterSeveralPasses) {
  const UINT32 reports = 85 * 3 + 40;
  ReportRange(0, reports);
  ExpectPosition(3, 40);
  // Arrival order: slots NextRecord..84, then 0..NextRecord-1.
  for (UINT32 age = 0; age < 85; ++age) {
    // Of 295 reports the oldest survivor is 210, in slot 40 where the next write would go; age 84
    // gives slot 39 and report 294.
    UINT32 slot = (40 + age) % 85;
    EXPECT_EQ(Slot(slot), Nth(reports - 85 + age)) << slot;
  }
}

TEST_F(JournalWriter, CallerAndExtendedDataAreNotStored) {
  static const EFI_GUID callerA = {0x89E549B0, 0x7CFE, 0x449D,
                                   {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};
  static const EFI_GUID callerB = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  static const EFI_STATUS_CODE_DATA data = {20, 0, callerB};
  JournalRecord code = {EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x00010008, 2};
  Report(code, &callerA, &data);
  Report(code, &callerB, nullptr);
  EXPECT_EQ(Bytes(&JournalRecords(Header())[0], 12), Bytes(&JournalRecords(Header())[1], 12));
  EXPECT_EQ(Slot(0), code);
  ExpectPosition(0, 2);
}

TEST_F(JournalWriter, OnlyTheFirstJournalHobInListOrderIsWritten) {
  auto *first = JournalHob();
  // Snapshot of the data area behind the HOB header. The second HOB starts as its twin, so a write
  // to the wrong one would show as a difference.
  std::vector<uint8_t> copy = Bytes(first + 1, JOURNAL_DATA_SIZE);
  pei.AppendGuidHob(JournalGuid, copy.data(), JOURNAL_DATA_SIZE);
  ASSERT_EQ(pei.GuidHobs(JournalGuid).size(), 2u);
  ReportRange(0, 90);
  ExpectPosition(1, 5);
  EXPECT_EQ(Bytes(JournalHob(1) + 1, JOURNAL_DATA_SIZE), copy);
}

TEST_F(JournalWriter, WrapCountItselfWrapsAfter85Times65536Reports) {
  const EFI_STATUS_CODE_TYPE type = EFI_DEBUG_CODE;
  for (UINT32 pass = 0; pass < 65536; ++pass) {
    for (UINT32 slot = 0; slot < 85; ++slot)
      RecordStatusCode(nullptr, type, pass, slot, nullptr, nullptr);
    // Keep the doubles' call records from growing over five million reports.
    cpu.trace.clear();
    pei.servicesArguments.clear();
    // Pass 65534 is the 65535th, which puts the 16-bit counter at its maximum; the one remaining
    // pass brings it back to 0.
    if (pass == 65534) ExpectPosition(65535, 0);
  }
  ExpectPosition(0, 0);
  EXPECT_EQ(Slot(84), (JournalRecord{type, 65535, 84}));
}

using JournalMissing = JournalTest;

// The ring ends where the journal's own RecordCapacity says.
TEST_F(JournalMissing, TheRingWrapsAtTheCapacityTheHeaderHolds) {
  // WrapCount 7, NextRecord 1, capacity 3: the first report takes slot 1, the second takes slot 2
  // and wraps. Slot 3 must keep its 0xEE fill although the area has room for it.
  JournalPacketHeader header = {7, 1, 3};
  std::vector<uint8_t> data(JOURNAL_DATA_SIZE, 0xEE);
  memcpy(data.data(), &header, sizeof header);
  pei.AppendGuidHob(JournalGuid, data.data(), JOURNAL_DATA_SIZE);
  Report(Nth(0));
  EXPECT_EQ(Header()->WrapCount, 7u);
  EXPECT_EQ(Header()->NextRecord, 2u);
  Report(Nth(1));
  EXPECT_EQ(Header()->WrapCount, 8u);
  EXPECT_EQ(Header()->NextRecord, 0u);
  EXPECT_EQ(Header()->RecordCapacity, 3u);
  EXPECT_EQ(Slot(1), Nth(0));
  EXPECT_EQ(Slot(2), Nth(1));
  EXPECT_EQ(Bytes(&JournalRecords(Header())[3], 12), std::vector<uint8_t>(12, 0xEE));
}

TEST_F(JournalMissing, AReportWithNoJournalHobHaltsWithNothingWritten) {
  auto before = HobListBytes();
  EXPECT_THROW(RecordStatusCode(nullptr, EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr),
               fakes::Halted);
  EXPECT_EQ(Console(), "ASSERT logbook/JournalWriter.cpp(N): Hob.Raw != ((void *) 0)\r\n");

  // With the halt released the assertion returns, so this call reaches the null check behind it.
  cpu.releaseHalt = true;
  EXPECT_EQ(RecordStatusCode(nullptr, EFI_PROGRESS_CODE, 1, 0, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(HobListBytes(), before);
}

}  // namespace
}  // namespace logbook_test
