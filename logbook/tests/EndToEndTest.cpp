// The road of a status code on the fake platform: a reporting module's
// PostStatusCode, the Foundation's ReportStatusCode, the router's dispatch,
// the journal writer, one record in the journal HOB.
#include "logbook/tests/JournalFixture.h"
#include "support/PeiAccess.h"
#include "switchboard/Switchboard.h"

// The reporting module's identity: this test plays that third module.
extern "C" const EFI_GUID CallerGuid = {0x89E549B0, 0x7CFE, 0x449D,
                                        {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};

namespace logbook_test {
namespace {

struct Seen {
  const EFI_PEI_SERVICES **services;
  const EFI_GUID *caller;
  const EFI_STATUS_CODE_DATA *data;
};
std::vector<Seen> *gSeen = nullptr;

EFI_STATUS EFIAPI Listener(const EFI_PEI_SERVICES **services, EFI_STATUS_CODE_TYPE,
                           EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID *caller,
                           const EFI_STATUS_CODE_DATA *data) {
  gSeen->push_back({services, caller, data});
  return EFI_SUCCESS;
}

class StatusCodeRoad : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    pei.ppis.clear();  // the real router provides the handler PPI here
    gSeen = &seen;
  }
  void TearDown() override { gSeen = nullptr; }
  std::vector<Seen> seen;
};

TEST_F(StatusCodeRoad, EachReportLandsAsOneRecordInArrivalOrder) {
  // Before the router starts the Foundation has no progress-code PPI.
  EXPECT_EQ(PostStatusCode(EFI_PROGRESS_CODE, 0xE0), EFI_SUCCESS);
  ASSERT_EQ(SwitchboardEntry(nullptr, pei.PeiServices()), EFI_SUCCESS);
  EXPECT_EQ(PostStatusCode(EFI_PROGRESS_CODE, 0xE1), EFI_SUCCESS);  // no handler yet
  ASSERT_EQ(LogbookEntry(nullptr, pei.PeiServices()), EFI_SUCCESS);
  ExpectPosition(0, 0);

  auto *rsc = static_cast<EFI_PEI_RSC_HANDLER_PPI *>(pei.FindPpi(rscGuid));
  ASSERT_NE(rsc, nullptr);
  ASSERT_EQ(rsc->Register(Listener), EFI_SUCCESS);
  EXPECT_EQ(rsc->Register(RecordStatusCode), EFI_ALREADY_STARTED);

  // Every kind and severity, then a code of no known kind, which goes nowhere.
  const EFI_STATUS_CODE_TYPE kinds[] = {EFI_PROGRESS_CODE, EFI_ERROR_CODE | EFI_ERROR_MAJOR,
                                        EFI_DEBUG_CODE, EFI_ERROR_CODE | EFI_ERROR_MINOR};
  std::vector<JournalRecord> sent;
  for (UINT32 n = 0; n < 100; ++n) {
    JournalRecord r = {kinds[n % 4], 0x03051000u + n, 0};
    ASSERT_EQ(PostStatusCode(r.Type, r.Value), EFI_SUCCESS) << n;
    sent.push_back(r);
    EXPECT_EQ(Header()->NextRecord, (n + 1) % 85) << n;
  }
  EXPECT_EQ(PostStatusCode(0x00000005, 0x99), EFI_UNSUPPORTED);
  ExpectPosition(1, 15);

  // Arrival order: slots 15..84, then 0..14: the last 85 reports.
  for (UINT32 age = 0; age < 85; ++age)
    EXPECT_EQ(Slot((15 + age) % 85), sent[15 + age]) << age;

  ASSERT_EQ(seen.size(), 100u);
  for (const auto &s : seen) {
    EXPECT_EQ(s.services, pei.PeiServices());
    EXPECT_EQ(s.caller, &CallerGuid);
    EXPECT_EQ(s.data, nullptr);
  }
  EXPECT_EQ(cpu.console, "");
}

// The HOB list moves between reports, twice: router tables and journal are
// found again in the new list by every module on the road.
TEST_F(StatusCodeRoad, ReportsAfterTheHobListMovesLandInTheMovedJournal) {
  ASSERT_EQ(SwitchboardEntry(nullptr, pei.PeiServices()), EFI_SUCCESS);
  ASSERT_EQ(LogbookEntry(nullptr, pei.PeiServices()), EFI_SUCCESS);
  std::vector<JournalRecord> sent;
  auto post = [&](UINT32 count) {
    for (UINT32 i = 0; i < count; ++i) {
      JournalRecord r = {EFI_PROGRESS_CODE, 0x03051000u + UINT32(sent.size()), 0};
      ASSERT_EQ(PostStatusCode(r.Type, r.Value), EFI_SUCCESS);
      sent.push_back(r);
    }
  };
  post(10);
  pei.MigrateHobList();
  auto *rsc = static_cast<EFI_PEI_RSC_HANDLER_PPI *>(pei.FindPpi(rscGuid));
  ASSERT_NE(rsc, nullptr);
  ASSERT_EQ(rsc->Register(Listener), EFI_SUCCESS);
  post(80);
  pei.MigrateHobList();
  post(10);
  ExpectPosition(1, 15);
  for (UINT32 age = 0; age < 85; ++age)
    EXPECT_EQ(Slot((15 + age) % 85), sent[15 + age]) << age;
  EXPECT_EQ(seen.size(), 90u);
  EXPECT_EQ(cpu.console, "");
}

}  // namespace
}  // namespace logbook_test
