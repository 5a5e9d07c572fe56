// Register and Unregister: slot choice across tables, duplicates, refusals.
#include "switchboard/tests/RouterFixture.h"

namespace switchboard_test {
namespace {

class Registration : public RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    ASSERT_EQ(SwitchboardEntry(nullptr, nullptr), EFI_SUCCESS);
  }
  void ExpectRefusedWithoutChange(EFI_STATUS (*call)(EFI_PEI_RSC_HANDLER_CALLBACK),
                                  EFI_PEI_RSC_HANDLER_CALLBACK callback, EFI_STATUS expected) {
    auto before = HobListBytes();
    EXPECT_EQ(call(callback), expected);
    EXPECT_EQ(HobListBytes(), before) << "a refused call changed the HOB list";
  }
};

TEST_F(Registration, SixtyFourFillTheFirstTableAndTheNextOpensASecond) {
  RegisterHandlers(0, 64);
  auto tables = Tables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->NumberOfEntries, 64u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(tables[0]->Entries[i], Handlers[i]) << i;

  // Other HOBs between the tables are stepped over.
  AddForeignHobs();
  ASSERT_EQ(Register(Handlers[64]), EFI_SUCCESS);
  tables = Tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0]->NumberOfEntries, 64u);
  EXPECT_EQ(tables[1]->NumberOfEntries, 1u);
  EXPECT_EQ(tables[1]->Entries[0], Handlers[64]);
  auto hobs = pei.GuidHobs(HandlerTableGuid);
  EXPECT_EQ(hobs[1]->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_GE(hobs[1]->Header.HobLength, 284);
}

TEST_F(Registration, WalkStepsByTheRecordedHobLength) {
  // A Foundation that records longer HOBs than asked; the slots still line up.
  pei.createHobExtra = 24;
  RegisterHandlers(0, 64 * 2 + 1);
  auto tables = Tables();
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[1]->NumberOfEntries, 64u);
  EXPECT_EQ(tables[2]->NumberOfEntries, 1u);
  EXPECT_EQ(tables[2]->Entries[0], Handlers[128]);
  EXPECT_EQ(Register(Handlers[100]), EFI_ALREADY_STARTED);
}

TEST_F(Registration, FullTableReusesItsLowestBlankSlot) {
  RegisterHandlers(0, 64);
  ASSERT_EQ(Unregister(Handlers[9]), EFI_SUCCESS);
  ASSERT_EQ(Unregister(Handlers[5]), EFI_SUCCESS);
  EXPECT_EQ(Register(Handlers[100]), EFI_SUCCESS);
  auto tables = Tables();
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->NumberOfEntries, 64u);
  EXPECT_EQ(tables[0]->Entries[5], Handlers[100]);
  EXPECT_EQ(tables[0]->Entries[9], nullptr);
}

TEST_F(Registration, TableWithRoomTakesItsEndEvenWithABlankBelow) {
  RegisterHandlers(0, 10);
  ASSERT_EQ(Unregister(Handlers[3]), EFI_SUCCESS);
  EXPECT_EQ(Register(Handlers[100]), EFI_SUCCESS);
  auto *table = Tables()[0];
  EXPECT_EQ(table->NumberOfEntries, 11u);
  EXPECT_EQ(table->Entries[10], Handlers[100]);
  EXPECT_EQ(table->Entries[3], nullptr);
}

TEST_F(Registration, BlankSlotOfAFullFirstTableBeatsRoomInTheSecond) {
  RegisterHandlers(0, 65);
  ASSERT_EQ(Unregister(Handlers[7]), EFI_SUCCESS);
  EXPECT_EQ(Register(Handlers[100]), EFI_SUCCESS);
  auto tables = Tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0]->Entries[7], Handlers[100]);
  EXPECT_EQ(tables[1]->NumberOfEntries, 1u);
}

TEST_F(Registration, DuplicateAfterTheChosenBlankIsFoundBeforeItIsWritten) {
  RegisterHandlers(0, 65);
  ASSERT_EQ(Unregister(Handlers[7]), EFI_SUCCESS);
  // Slot 7 of the first table would be chosen; Handlers[8] sits above it in
  // the same table, Handlers[64] in the second.
  ExpectRefusedWithoutChange(Register, Handlers[8], EFI_ALREADY_STARTED);
  ExpectRefusedWithoutChange(Register, Handlers[64], EFI_ALREADY_STARTED);
  EXPECT_EQ(Tables()[0]->Entries[7], nullptr);
}

// Every search reaches the last slot of a full table and the last table: the
// duplicate check, the blank-slot choice and Unregister.
TEST_F(Registration, SearchesReachTheLastSlotAndTheLastTable) {
  RegisterHandlers(0, 64 * 2 + 1);  // tables of 64, 64 and 1 handlers
  for (int i : {0, 63, 64, 127, 128}) {
    SCOPED_TRACE(i);
    ExpectRefusedWithoutChange(Register, Handlers[i], EFI_ALREADY_STARTED);
  }
  ASSERT_EQ(Unregister(Handlers[63]), EFI_SUCCESS);
  EXPECT_EQ(Register(Handlers[150]), EFI_SUCCESS);  // the first table's blank slot 63
  auto tables = Tables();
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0]->Entries[63], Handlers[150]);
  EXPECT_EQ(tables[0]->NumberOfEntries, 64u);
  EXPECT_EQ(tables[2]->NumberOfEntries, 1u);
  EXPECT_EQ(Unregister(Handlers[127]), EFI_SUCCESS);
  EXPECT_EQ(tables[1]->Entries[63], nullptr);
  EXPECT_EQ(Unregister(Handlers[128]), EFI_SUCCESS);
  EXPECT_EQ(tables[2]->Entries[0], nullptr);
  EXPECT_EQ(Unregister(Handlers[128]), EFI_NOT_FOUND);
}

TEST_F(Registration, RefusedCallsChangeNothing) {
  RegisterHandlers(0, 3);
  ASSERT_EQ(Unregister(Handlers[2]), EFI_SUCCESS);
  struct Case {
    const char *what;
    EFI_STATUS (*call)(EFI_PEI_RSC_HANDLER_CALLBACK);
    EFI_PEI_RSC_HANDLER_CALLBACK callback;
    EFI_STATUS expected;
  } cases[] = {
      {"register null", Register, nullptr, EFI_INVALID_PARAMETER},
      {"register twice", Register, Handlers[1], EFI_ALREADY_STARTED},
      {"unregister null", Unregister, nullptr, EFI_INVALID_PARAMETER},
      {"unregister never registered", Unregister, Handlers[50], EFI_NOT_FOUND},
      {"unregister blanked", Unregister, Handlers[2], EFI_NOT_FOUND},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefusedWithoutChange(c.call, c.callback, c.expected);
  }
  EXPECT_EQ(Tables()[0]->NumberOfEntries, 3u);
}

TEST_F(Registration, BlankedHandlerCanRegisterAgain) {
  RegisterHandlers(0, 4);
  ASSERT_EQ(Unregister(Handlers[1]), EFI_SUCCESS);
  EXPECT_EQ(Register(Handlers[1]), EFI_SUCCESS);
  auto *table = Tables()[0];
  EXPECT_EQ(table->NumberOfEntries, 5u);
  EXPECT_EQ(table->Entries[4], Handlers[1]);
  EXPECT_EQ(Register(Handlers[1]), EFI_ALREADY_STARTED);
}

TEST_F(Registration, CreateHobFailingForANewTableHaltsWithNothingWritten) {
  RegisterHandlers(0, 64);
  auto before = HobListBytes();
  pei.FailNth(fakes::FakePeiFoundation::Service::CreateHob, 2, EFI_OUT_OF_RESOURCES);
  EXPECT_THROW(Register(Handlers[64]), fakes::Halted);
  EXPECT_EQ(Console(), "ASSERT support/HobList.cpp(N): Hob != ((void *) 0)\r\n");
  EXPECT_EQ(HobListBytes(), before);
}

TEST_F(Registration, CreateHobYieldingNoHobReportsBothAssertionsWhenReleased) {
  RegisterHandlers(0, 64);
  auto before = HobListBytes();
  pei.createHobYieldsNull = true;
  cpu.releaseHalt = true;  // a debugger ends each dead loop
  EXPECT_EQ(Register(Handlers[64]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Console(),
            "ASSERT support/HobList.cpp(N): Hob != ((void *) 0)\r\n"
            "ASSERT switchboard/HandlerTable.cpp(N): NumberOfEntries != ((void *) 0)\r\n");
  EXPECT_EQ(cpu.halts, 2u);
  EXPECT_EQ(HobListBytes(), before);
}

// The service fails but leaves a pointer behind: no table is made through it.
TEST_F(Registration, CreateHobFailingWithABufferLeftBehindWritesNothingThroughIt) {
  RegisterHandlers(0, 64);
  auto before = HobListBytes();
  pei.failureSetsBuffer = true;
  pei.FailNth(fakes::FakePeiFoundation::Service::CreateHob, 2, EFI_OUT_OF_RESOURCES);
  cpu.releaseHalt = true;
  EXPECT_EQ(Register(Handlers[64]), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Console(),
            "ASSERT support/HobList.cpp(N): Hob != ((void *) 0)\r\n"
            "ASSERT switchboard/HandlerTable.cpp(N): NumberOfEntries != ((void *) 0)\r\n");
  EXPECT_EQ(HobListBytes(), before);
  pei.CheckGuards();  // the decoy the failed call left is untouched
}

// A Foundation moves the HOB list out of temporary RAM between calls: every
// call finds the tables again in the new list and writes nothing in the old.
TEST_F(Registration, TablesAreFoundAgainAfterTheHobListMoves) {
  RegisterHandlers(0, 65);
  pei.MigrateHobList();
  ASSERT_EQ(Unregister(Handlers[3]), EFI_SUCCESS);
  EXPECT_EQ(Register(Handlers[64]), EFI_ALREADY_STARTED);
  EXPECT_EQ(Register(Handlers[150]), EFI_SUCCESS);
  pei.MigrateHobList();
  RegisterHandlers(65, 64);  // the second table's last 63 slots, then a third table
  EXPECT_EQ(Unregister(Handlers[128]), EFI_SUCCESS);
  auto tables = Tables();
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0]->NumberOfEntries, 64u);
  EXPECT_EQ(tables[0]->Entries[3], Handlers[150]);
  EXPECT_EQ(tables[1]->NumberOfEntries, 64u);
  EXPECT_EQ(tables[1]->Entries[63], Handlers[127]);
  EXPECT_EQ(tables[2]->NumberOfEntries, 1u);
  EXPECT_EQ(tables[2]->Entries[0], nullptr);
}

}  // namespace
}  // namespace switchboard_test
