// DispatchStatusCode: every handler, in table and slot order, with the
// arguments as received; changes made by handlers during a dispatch.
#include "switchboard/tests/RouterFixture.h"

namespace switchboard_test {
namespace {

// Checks what DispatchStatusCode calls, and in which order, for handlers registered in one or two
// tables. Setup runs the module entry first, because it creates the first table and installs the
// PPI that nested reports go through. The numbered handlers append each call to the shared log,
// which the tests compare with the slots those handlers occupy. An action set on the log runs
// inside a handler, so a test can register, remove or report while the dispatch loop is still
// walking.
class Dispatch : public RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    ASSERT_EQ(SwitchboardEntry(nullptr, nullptr), EFI_SUCCESS);
  }
  EFI_STATUS Report(EFI_STATUS_CODE_VALUE value = 0x01010001) {
    return DispatchStatusCode(kServices, EFI_PROGRESS_CODE, value, 3, &kCaller, &kData);
  }
  // Not the Foundation's table: shows the pointer is passed through.
  const EFI_PEI_SERVICES **const kServices = reinterpret_cast<const EFI_PEI_SERVICES **>(0x5EC0);
  static constexpr EFI_GUID kCaller = {0x89E549B0, 0x7CFE, 0x449D,
                                       {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};
  // HandlerCall compares caller and data by address, so a match shows that the same pointer
  // arrived, whatever it points to.
  static constexpr EFI_STATUS_CODE_DATA kData = {20, 0, {}};
};

std::vector<int> Range(int first, int count) {
  std::vector<int> out;
  for (int i = first; i < first + count; ++i) out.push_back(i);
  return out;
}

TEST_F(Dispatch, NoHandlerCallsNothing) {
  EXPECT_EQ(Report(), EFI_SUCCESS);
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(Dispatch, EveryHandlerInTableAndSlotOrderWithTheArgumentsAsReceived) {
  // Handlers 0 to 63 fill the first table and 64 to 69 go to a second, so the walk has to cross
  // from one HOB to the next.
  RegisterHandlers(0, 70);
  EFI_STATUS_CODE_TYPE type = EFI_ERROR_CODE | EFI_ERROR_MAJOR;
  EXPECT_EQ(DispatchStatusCode(kServices, type, 0xDEADBEEF, 0xFFFFFFFF, nullptr, &kData),
            EFI_SUCCESS);
  // Fatal on a mismatch, because the loop below indexes the log up to 69.
  ASSERT_EQ(log.calls.size(), 70u);
  for (int i = 0; i < 70; ++i)
    EXPECT_EQ(log.calls[i], (HandlerCall{i, kServices, type, 0xDEADBEEF, 0xFFFFFFFF, nullptr, &kData}))
        << i;
}

TEST_F(Dispatch, HandlersAreFoundAgainAfterTheHobListMoves) {
  RegisterHandlers(0, 66);
  EXPECT_EQ(Report(), EFI_SUCCESS);
  pei.MigrateHobList();
  ASSERT_EQ(Unregister(Handlers[0]), EFI_SUCCESS);
  ASSERT_EQ(Register(Handlers[66]), EFI_SUCCESS);  // the first table's blank slot 0
  log.calls.clear();
  EXPECT_EQ(Report(), EFI_SUCCESS);
  // Handler 66 sits in slot 0, so it is called first, ahead of the older handlers 1 to 65.
  std::vector<int> expected = {66};
  for (int i = 1; i < 66; ++i) expected.push_back(i);
  EXPECT_EQ(log.Order(), expected);
}

TEST_F(Dispatch, BlankSlotsAreSkippedAndTheOrderKept) {
  RegisterHandlers(0, 66);
  // One blank falls inside the first table and the other, handler 64, is slot 0 of the second. An
  // empty first slot must not end the walk of that table: 65 is still called.
  ASSERT_EQ(Unregister(Handlers[1]), EFI_SUCCESS);
  ASSERT_EQ(Unregister(Handlers[64]), EFI_SUCCESS);
  EXPECT_EQ(Report(), EFI_SUCCESS);
  std::vector<int> expected = {0};
  for (int i = 2; i < 64; ++i) expected.push_back(i);
  expected.push_back(65);
  EXPECT_EQ(log.Order(), expected);
}

TEST_F(Dispatch, FailingHandlersDoNotStopTheOthers) {
  RegisterHandlers(0, 4);
  log.result = [](int handler) {
    return handler % 2 == 0 ? EFI_DEVICE_ERROR : EFI_NOT_AVAILABLE_YET;
  };
  EXPECT_EQ(Report(), EFI_SUCCESS);
  EXPECT_EQ(log.Order(), Range(0, 4));
}

// The 63 handlers use slots 0 to 62. Registering 100 raises the count to 64 while the loop runs,
// and the next table is looked up only after the first is finished, so both additions are reached.
// Handler 102 is blanked in slot 1 before the loop gets there, which leaves 65 calls.
TEST_F(Dispatch, HandlersRegisteredDuringADispatchIntoLaterSlotsAreCalledInIt) {
  RegisterHandlers(0, 63);
  // Handler 0 takes the last slot of the first table; handler 100 then opens a
  // second table with two more, and handler 101 removes the one after it.
  log.action = [](int handler) {
    if (handler == 0) {
      EXPECT_EQ(Register(Handlers[100]), EFI_SUCCESS);
    }
    if (handler == 100) {
      EXPECT_EQ(Register(Handlers[101]), EFI_SUCCESS);
      EXPECT_EQ(Register(Handlers[102]), EFI_SUCCESS);
    }
    if (handler == 101) {
      EXPECT_EQ(Unregister(Handlers[102]), EFI_SUCCESS);
    }
  };
  EXPECT_EQ(Report(), EFI_SUCCESS);
  std::vector<int> expected = Range(0, 63);
  expected.push_back(100);
  expected.push_back(101);
  EXPECT_EQ(log.Order(), expected);
  EXPECT_EQ(Tables().size(), 2u);
}

TEST_F(Dispatch, HandlerRegisteredIntoAnEarlierBlankSlotWaitsForTheNextDispatch) {
  RegisterHandlers(0, 64);
  ASSERT_EQ(Unregister(Handlers[1]), EFI_SUCCESS);
  log.action = [](int handler) {
    // The loop is already at slot 5, and the full table offers only its blank slot 1, which has
    // been passed. This dispatch therefore makes 63 calls and the next one 64.
    if (handler == 5) {
      EXPECT_EQ(Register(Handlers[100]), EFI_SUCCESS);  // into slot 1
    }
  };
  EXPECT_EQ(Report(), EFI_SUCCESS);
  EXPECT_EQ(log.calls.size(), 63u);
  log.calls.clear();
  // Left in place, the action would register handler 100 again and its check would fail on
  // EFI_ALREADY_STARTED.
  log.action = nullptr;
  EXPECT_EQ(Report(), EFI_SUCCESS);
  EXPECT_EQ(log.calls.size(), 64u);
  EXPECT_EQ(log.Order()[1], 100);
}

TEST_F(Dispatch, AHandlerReportingOnceRunsOneCompleteInnerDispatch) {
  RegisterHandlers(0, 3);
  ASSERT_EQ(Register(Handlers[65]), EFI_SUCCESS);
  // Handler 1 reports through the Foundation on the outer call only.
  bool reported = false;
  log.action = [&](int handler) {
    if (handler != 1 || reported) return;
    // Set before the nested report, since handler 1 also runs in the inner dispatch and would
    // otherwise report again without end.
    reported = true;
    EXPECT_EQ(pei.Table().ReportStatusCode(pei.PeiServices(), EFI_DEBUG_CODE, 0x77, 0, nullptr,
                                           nullptr),
              EFI_SUCCESS);
  };
  EXPECT_EQ(Report(0x11), EFI_SUCCESS);
  std::vector<std::pair<int, EFI_STATUS_CODE_VALUE>> seen;
  for (const auto &c : log.calls) seen.push_back({c.handler, c.value});
  // The inner report 0x77 reaches all four handlers before the outer 0x11 goes on from handler 2.
  EXPECT_EQ(seen, (std::vector<std::pair<int, EFI_STATUS_CODE_VALUE>>{
                      {0, 0x11}, {1, 0x11}, {0, 0x77}, {1, 0x77}, {2, 0x77}, {65, 0x77},
                      {2, 0x11}, {65, 0x11}}));
  // Entry 2 is the first inner call. It carries the Foundation's services pointer, not the
  // kServices value given to the outer dispatch.
  EXPECT_EQ(log.calls[2].services, pei.PeiServices());
}

}  // namespace
}  // namespace switchboard_test
