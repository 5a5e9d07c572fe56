// Module entry: the journal HOB byte for byte, the writer's registration, and
// the failures that stop the module.
#include "logbook/tests/JournalFixture.h"

namespace logbook_test {
namespace {

using Service = fakes::FakePeiFoundation::Service;
using JournalEntry = JournalTest;

TEST_F(JournalEntry, CreatesTheJournalHobAndRegistersTheWriter) {
  EXPECT_EQ(LogbookEntry(nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(pei.GuidHobs(JournalGuid).size(), 1u);
  const auto *hob = reinterpret_cast<const uint8_t *>(JournalHob());

  std::vector<uint8_t> expected = {
      0x04, 0x00, 0x20, 0x04,                          // GUID extension, 1056 bytes
      0x00, 0x00, 0x00, 0x00,                          // Reserved as CreateHob left it
      0x26, 0xC0, 0x0C, 0x06, 0x0D, 0x4C, 0xDA, 0x4D,  // 060CC026-4C0D-4DDA-
      0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02,  // 8F41-595FEF00A502
      0x00, 0x00, 0x00, 0x00,                          // WrapCount, NextRecord
      0x55, 0x00, 0x00, 0x00,                          // RecordCapacity 85
  };
  // The record slots and the spare bytes keep the fake's fill pattern.
  expected.resize(1056, 0xA5);
  EXPECT_EQ(Bytes(hob, 1056), expected);
  ASSERT_EQ(pei.CreatedHobs().size(), 1u);
  EXPECT_EQ(pei.CreatedHobs()[0].asked, 1056u) << "header, 85 records and the spare bytes";
  EXPECT_EQ(registration.registered,
            std::vector<EFI_PEI_RSC_HANDLER_CALLBACK>{RecordStatusCode});
  EXPECT_EQ(cpu.console, "");
}

TEST_F(JournalEntry, HandlerPpiMissingHaltsBeforeCreatingTheJournal) {
  pei.ppis.clear();
  EXPECT_THROW(LogbookEntry(nullptr, nullptr), fakes::Halted);
  EXPECT_EQ(Console(), std::string("\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n"
                                   "ASSERT logbook/ModuleEntry.cpp(N): ") +
                           kStatusAssertion + "\r\n");
  EXPECT_EQ(pei.Calls(Service::CreateHob), 0u);

  // Released by a debugger: nothing is created and the failure is returned.
  cpu.console.clear();
  mDebugPort = {};
  cpu.releaseHalt = true;
  EXPECT_EQ(LogbookEntry(nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(pei.Calls(Service::CreateHob), 0u);
}

TEST_F(JournalEntry, CreateHobFailingHaltsWithNothingWritten) {
  auto before = HobListBytes();
  pei.FailNth(Service::CreateHob, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_THROW(LogbookEntry(nullptr, nullptr), fakes::Halted);
  EXPECT_EQ(Console(), "ASSERT support/HobList.cpp(N): Hob != ((void *) 0)\r\n");
  EXPECT_EQ(HobListBytes(), before);
  EXPECT_TRUE(registration.registered.empty());
}

TEST_F(JournalEntry, CreateHobYieldingNoHobReportsBothAssertionsWhenReleased) {
  auto before = HobListBytes();
  pei.createHobYieldsNull = true;
  cpu.releaseHalt = true;
  EXPECT_EQ(LogbookEntry(nullptr, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Console(),
            "ASSERT support/HobList.cpp(N): Hob != ((void *) 0)\r\n"
            "ASSERT logbook/ModuleEntry.cpp(N): PacketHeader != ((void *) 0)\r\n");
  EXPECT_EQ(HobListBytes(), before);
  EXPECT_TRUE(registration.registered.empty());
}

// The service fails but leaves a pointer behind: no journal is made through it.
TEST_F(JournalEntry, CreateHobFailingWithABufferLeftBehindWritesNothingThroughIt) {
  auto before = HobListBytes();
  pei.failureSetsBuffer = true;
  pei.FailNth(Service::CreateHob, 1, EFI_OUT_OF_RESOURCES);
  cpu.releaseHalt = true;
  EXPECT_EQ(LogbookEntry(nullptr, nullptr), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Console(),
            "ASSERT support/HobList.cpp(N): Hob != ((void *) 0)\r\n"
            "ASSERT logbook/ModuleEntry.cpp(N): PacketHeader != ((void *) 0)\r\n");
  EXPECT_EQ(HobListBytes(), before);
  EXPECT_TRUE(registration.registered.empty());
  pei.CheckGuards();  // the decoy the failed call left is untouched
}

TEST_F(JournalEntry, RegisterRefusingTheWriterHalts) {
  registration.answer = EFI_ALREADY_STARTED;
  EXPECT_THROW(LogbookEntry(nullptr, nullptr), fakes::Halted);
  EXPECT_EQ(Console(), std::string("\r\nASSERT_EFI_ERROR (Status = Already started)\r\n"
                                   "ASSERT logbook/ModuleEntry.cpp(N): ") +
                           kStatusAssertion + "\r\n");
}

}  // namespace
}  // namespace logbook_test
