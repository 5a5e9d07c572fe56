// PEI service access against the fake PEI Foundation: the services table
// found through the IDT slot on every call, HOB walks, GUID HOB creation, the
// PPI calls and status-code reports.
#include "support/PeiAccess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "efi/StatusCodePpi.h"
#include "support/tests/ConsoleFixture.h"
#include "fakes/FakePeiFoundation.h"

// The reporting module's identity for this test program.
extern "C" const EFI_GUID CallerGuid = {
    0x89E549B0, 0x7CFE, 0x449D, {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};

namespace {

using supporttest::ConsoleFixture;
using supporttest::ReportOf;
using fakes::FakePeiFoundation;
using fakes::Op;
using Service = FakePeiFoundation::Service;

const EFI_GUID kName = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
// Same first 8 bytes, different last 8 bytes, and the other way round.
const EFI_GUID kSameFront = {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBC}};
const EFI_GUID kSameBack = {0x11111110, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};

class PeiAccessTest : public ConsoleFixture {
 protected:
  FakePeiFoundation pei{cpu};

  template <typename Call>
  void ExpectAssertion(Call call, const char *file, const char *snippet, const char *text,
                       const std::string &before = "") {
    cpu.console.clear();
    EXPECT_THROW(call(), fakes::Halted) << text;
    EXPECT_EQ(cpu.console, before + ReportOf(file, snippet, text));
  }
};

TEST_F(PeiAccessTest, ServicesAreFoundThroughTheIdtOnEveryCall) {
  EXPECT_EQ(ReadPeiServicesPointer(), pei.PeiServices());
  EXPECT_EQ(FetchHobList(), pei.HobList());
  EXPECT_EQ(cpu.Count(Op::Sidt), 2u);
  // A second foundation behind another IDT: the very next call uses it.
  FakePeiFoundation other(cpu);
  EXPECT_EQ(FetchHobList(), other.HobList());
  EXPECT_EQ(other.Calls(Service::GetHobList), 1u);
  EXPECT_EQ(other.servicesArguments.back(), other.PeiServices());
  // Load the first IDT again and the calls go back to the first table.
  cpu.idtr.Base = pei.IdtBase();
  void *interface = nullptr;
  EXPECT_EQ(CallLocatePpi(&kName, 0, nullptr, &interface), EFI_NOT_FOUND);
  EXPECT_EQ(pei.Calls(Service::LocatePpi), 1u);
  EXPECT_EQ(other.Calls(Service::LocatePpi), 0u);
  EXPECT_EQ(cpu.Count(Op::Sidt), 4u);
  for (auto *services : pei.servicesArguments) EXPECT_EQ(services, pei.PeiServices());
}

TEST_F(PeiAccessTest, EmptyServicesSlotIsAnAssertion) {
  pei.SetServicesSlot(0);
  ExpectAssertion([] { ReadPeiServicesPointer(); }, "support/PeiServicesPointer.cpp",
                  "ASSERT(PeiServices != NULL)", "PeiServices != ((void *) 0)");
}

TEST_F(PeiAccessTest, EmptyServicesSlotStopsEveryOperationIfReleased) {
  pei.SetServicesSlot(0);
  cpu.releaseHalt = true;
  const EFI_PEI_PPI_DESCRIPTOR descriptor = {0x80000010, const_cast<EFI_GUID *>(&kName), nullptr};
  void *interface = nullptr;
  EXPECT_EQ(FetchHobList(), nullptr);
  EXPECT_EQ(SeekFirstGuidHob(&kName), nullptr);
  EXPECT_EQ(AddGuidHob(&kName, 8), nullptr);
  EXPECT_TRUE(EFI_ERROR(CallInstallPpi(&descriptor)));
  EXPECT_TRUE(EFI_ERROR(CallLocatePpi(&kName, 0, nullptr, &interface)));
  EXPECT_TRUE(EFI_ERROR(CallReInstallPpi(&descriptor, &descriptor)));
  EXPECT_TRUE(EFI_ERROR(PostStatusCode(EFI_PROGRESS_CODE, 1)));
  EXPECT_EQ(pei.servicesArguments.size(), 0u) << "no service is reached without a table";
}

TEST_F(PeiAccessTest, HobListErrorsAreAssertions) {
  pei.FailNth(Service::GetHobList, 1, EFI_DEVICE_ERROR);
  ExpectAssertion([] { FetchHobList(); }, "support/HobList.cpp", "ASSERT_EFI_ERROR(Status)",
                  "!(((INTN)(RETURN_STATUS)(Status)) < 0)",
                  "\r\nASSERT_EFI_ERROR (Status = Device Error)\r\n");
  pei.hobListNull = true;
  ExpectAssertion([] { FetchHobList(); }, "support/HobList.cpp", "ASSERT(HobList != NULL)",
                  "HobList != ((void *) 0)");
  ExpectAssertion([] { SeekHobOfType(4, nullptr); }, "support/HobList.cpp",
                  "ASSERT(HobStart != NULL)", "HobStart != ((void *) 0)");
}

TEST_F(PeiAccessTest, WalkEndsAtTheEndHob) {
  EFI_HOB_GENERIC_HEADER end = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  EXPECT_EQ(SeekHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, &end), nullptr);
  EXPECT_EQ(SeekHobOfType(EFI_HOB_TYPE_END_OF_HOB_LIST, &end), nullptr);
  EXPECT_EQ(SeekGuidHob(&kName, &end), nullptr);
  // The fake's list: PHIT, then end.
  EXPECT_EQ(SeekHobOfType(EFI_HOB_TYPE_HANDOFF, pei.HobList()), pei.HobList());
  EXPECT_EQ(SeekHobOfType(EFI_HOB_TYPE_END_OF_HOB_LIST, pei.HobList()), nullptr);
  EXPECT_EQ(SeekFirstGuidHob(&kName), nullptr);
}

// Types compare in all 16 bits, and only 0xFFFF ends the list: HOBs whose low
// byte is the GUID type, and an unused HOB (0xFFFE), are stepped over.
TEST_F(PeiAccessTest, TypesCompareInAllSixteenBits) {
  auto *high = pei.AppendHob(0x0104, 16);
  pei.AppendHob(0xFF04, 32);
  pei.AppendHob(EFI_HOB_TYPE_UNUSED, 16);
  auto *named = pei.AppendGuidHob(kName, nullptr, 8);
  EXPECT_EQ(SeekHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, pei.HobList()), named);
  EXPECT_EQ(SeekHobOfType(0x0104, pei.HobList()), high);
  EXPECT_EQ(SeekHobOfType(0x7FFF, pei.HobList()), nullptr);
  EXPECT_EQ(SeekFirstGuidHob(&kName), named);
}

TEST_F(PeiAccessTest, WalkStepsByTheRecordedLength) {
  // A HOB recorded as 64 bytes though only 32 were asked; a stale header at
  // byte 32 inside it names the GUID we look for and must not be seen.
  auto *big = static_cast<UINT8 *>(pei.AppendHob(EFI_HOB_TYPE_MEMORY_ALLOCATION, 32, 64));
  EFI_HOB_GUID_TYPE stale = {{EFI_HOB_TYPE_GUID_EXTENSION, 32, 0}, kName};
  memcpy(big + 32, &stale, sizeof stale);
  auto *real = pei.AppendGuidHob(kName, nullptr, 8);
  EXPECT_EQ(SeekFirstGuidHob(&kName), real);
  EXPECT_EQ(SeekHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, big), real);
}

TEST_F(PeiAccessTest, TypeIsComparedOnAllSixteenBitsOfHobType) {
  // Near misses ahead of each HOB asked for: the GUID type's low byte under
  // another high byte, the unused type 0xFFFE just below the end, and a HOB
  // whose HobLength holds the number asked for as a type.
  pei.AppendHob(0x0104, 16);
  pei.AppendHob(0x8004, 16);
  auto *unused = pei.AppendHob(0xFFFE, 16);
  pei.AppendHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 24);
  auto *guid = pei.AppendGuidHob(kName, nullptr, 8);
  auto *typed24 = pei.AppendHob(24, 16);
  EXPECT_EQ(SeekHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, pei.HobList()), guid);
  EXPECT_EQ(SeekFirstGuidHob(&kName), guid);
  EXPECT_EQ(SeekHobOfType(0xFFFE, pei.HobList()), unused);
  EXPECT_EQ(SeekHobOfType(24, pei.HobList()), typed24);
  EXPECT_EQ(SeekHobOfType(0x0204, pei.HobList()), nullptr);
}

TEST_F(PeiAccessTest, GuidMustMatchOnBothHalves) {
  auto *front = pei.AppendGuidHob(kSameFront, nullptr, 8);
  auto *back = pei.AppendGuidHob(kSameBack, nullptr, 8);
  auto *first = pei.AppendGuidHob(kName, nullptr, 0);  // a name with no data is found too
  pei.AppendHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48);
  auto *second = pei.AppendGuidHob(kName, nullptr, 16);
  EXPECT_EQ(SeekFirstGuidHob(&kName), first);
  EXPECT_EQ(SeekGuidHob(&kName, HOB_NEXT(first)), second);
  EXPECT_EQ(SeekGuidHob(&kName, HOB_NEXT(second)), nullptr);
  EXPECT_EQ(SeekFirstGuidHob(&kSameFront), front);
  EXPECT_EQ(SeekFirstGuidHob(&kSameBack), back);
  EXPECT_EQ(SeekGuidHob(&kName, first), first);  // the start HOB itself counts
}

TEST_F(PeiAccessTest, AddGuidHobNamesTheHobAndReturnsItsData) {
  pei.createHobExtra = 16;  // the walk must honour the larger recorded length
  UINT8 *data = static_cast<UINT8 *>(AddGuidHob(&kName, 260));
  ASSERT_NE(data, nullptr);
  auto hobs = pei.GuidHobs(kName);
  ASSERT_EQ(hobs.size(), 1u);
  EXPECT_EQ(data, reinterpret_cast<UINT8 *>(hobs[0]) + 24);
  EXPECT_GE(hobs[0]->Header.HobLength, 284);
  EXPECT_EQ(data[0], 0xA5) << "the data area is left as CreateHob delivered it";
  UINT8 *second = static_cast<UINT8 *>(AddGuidHob(&kName, 1032));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(SeekGuidHob(&kName, HOB_NEXT(SeekFirstGuidHob(&kName))), second - 24);
  EXPECT_EQ(pei.Calls(Service::CreateHob), 2u);
}

// A CreateHob that fails but leaves a pointer in its out argument.
UINT8 gBogusHob[64];
EFI_STATUS EFIAPI FailingCreateHob(const EFI_PEI_SERVICES **, UINT16, UINT16, void **Hob) {
  *Hob = gBogusHob;
  return EFI_OUT_OF_RESOURCES;
}

// CreateHob as a Foundation with room for any length: records what it is asked.
UINT16 gAskedLength;
alignas(8) UINT8 gRoomyHob[0x10000];
EFI_STATUS EFIAPI RoomyCreateHob(const EFI_PEI_SERVICES **, UINT16 Type, UINT16 Length, void **Hob) {
  gAskedLength = Length;
  auto *header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(gRoomyHob);
  *header = {Type, Length, 0};
  *Hob = gRoomyHob;
  return EFI_SUCCESS;
}

// The largest data area whose HOB length still fits 16 bits is asked for as
// it is; one byte more never reaches CreateHob.
TEST_F(PeiAccessTest, AddGuidHobSizeLimitFromBothSides) {
  pei.Table().CreateHob = RoomyCreateHob;
  EXPECT_EQ(AddGuidHob(&kName, 0xFFFF - 24), gRoomyHob + 24);
  EXPECT_EQ(gAskedLength, 0xFFFF);
  EXPECT_EQ(memcmp(gRoomyHob + 8, &kName, sizeof kName), 0);
  EXPECT_EQ(AddGuidHob(&kName, 0), gRoomyHob + 24);
  EXPECT_EQ(gAskedLength, 24);
  EXPECT_TRUE(cpu.console.empty());
  gAskedLength = 0;
  ExpectAssertion([] { AddGuidHob(&kName, 0xFFFF - 24 + 1); }, "support/HobList.cpp",
                  "ASSERT(DataSize <=", "DataSize <= (0xFFFF - sizeof (EFI_HOB_GUID_TYPE))");
  EXPECT_EQ(gAskedLength, 0);
}

TEST_F(PeiAccessTest, AddGuidHobFailuresAreAssertions) {
  pei.FailNth(Service::CreateHob, 1, EFI_OUT_OF_RESOURCES);
  ExpectAssertion([] { AddGuidHob(&kName, 8); }, "support/HobList.cpp", "ASSERT(Hob != NULL)",
                  "Hob != ((void *) 0)");
  pei.createHobYieldsNull = true;
  ExpectAssertion([] { AddGuidHob(&kName, 8); }, "support/HobList.cpp", "ASSERT(Hob != NULL)",
                  "Hob != ((void *) 0)");
  pei.createHobYieldsNull = false;
  pei.Table().CreateHob = FailingCreateHob;
  ExpectAssertion([] { AddGuidHob(&kName, 8); }, "support/HobList.cpp", "ASSERT(Hob != NULL)",
                  "Hob != ((void *) 0)");
  // A size whose HOB length would not fit 16 bits never reaches CreateHob.
  pei.Table().CreateHob = nullptr;
  ExpectAssertion([] { AddGuidHob(&kName, 0xFFFF - 24 + 1); }, "support/HobList.cpp",
                  "ASSERT(DataSize <=", "DataSize <= (0xFFFF - sizeof (EFI_HOB_GUID_TYPE))");
  pei.Table().CreateHob = FailingCreateHob;
  // Released: null, and nothing written through the pointer the service left.
  cpu.releaseHalt = true;
  EXPECT_EQ(AddGuidHob(&kName, 8), nullptr);
  EXPECT_TRUE(pei.GuidHobs(kName).empty());
  for (UINT8 byte : gBogusHob) EXPECT_EQ(byte, 0);
}

TEST_F(PeiAccessTest, PpiCallsPassArgumentsAndStatusesThrough) {
  static EFI_GUID guid = kName;
  static UINT32 first, second;
  static const EFI_PEI_PPI_DESCRIPTOR oldPpi = {0x80000010, &guid, &first};
  static const EFI_PEI_PPI_DESCRIPTOR newPpi = {0x80000010, &guid, &second};
  EXPECT_EQ(CallInstallPpi(&oldPpi), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
  void *interface = nullptr;
  EXPECT_EQ(CallLocatePpi(&kName, 0, &descriptor, &interface), EFI_SUCCESS);
  EXPECT_EQ(descriptor, &oldPpi);
  EXPECT_EQ(interface, &first);
  EXPECT_EQ(CallReInstallPpi(descriptor, &newPpi), EFI_SUCCESS);
  EXPECT_EQ(CallLocatePpi(&kName, 0, nullptr, &interface), EFI_SUCCESS);
  EXPECT_EQ(interface, &second);
  EXPECT_EQ(CallLocatePpi(&kName, 1, nullptr, &interface), EFI_NOT_FOUND);
  pei.FailNth(Service::InstallPpi, 2, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(CallInstallPpi(&oldPpi), EFI_OUT_OF_RESOURCES);
  pei.FailNth(Service::ReInstallPpi, 2, EFI_INVALID_PARAMETER);
  EXPECT_EQ(CallReInstallPpi(&newPpi, &oldPpi), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(cpu.console.empty());
}

// A progress-code PPI that records what reaches it.
struct Report {
  const EFI_PEI_SERVICES **services;
  EFI_STATUS_CODE_TYPE type;
  EFI_STATUS_CODE_VALUE value;
  UINT32 instance;
  const EFI_GUID *caller;
  const EFI_STATUS_CODE_DATA *data;
};
std::vector<Report> gReports;
EFI_STATUS gReportResult = EFI_SUCCESS;

EFI_STATUS EFIAPI RecordReport(const EFI_PEI_SERVICES **services, EFI_STATUS_CODE_TYPE type,
                               EFI_STATUS_CODE_VALUE value, UINT32 instance,
                               const EFI_GUID *caller, const EFI_STATUS_CODE_DATA *data) {
  gReports.push_back({services, type, value, instance, caller, data});
  return gReportResult;
}

class StatusCodeTest : public PeiAccessTest {
 protected:
  void SetUp() override {
    PeiAccessTest::SetUp();
    gReports.clear();
    gReportResult = EFI_SUCCESS;
  }
  void InstallRouter() {
    static EFI_GUID guid = EFI_PEI_PROGRESS_CODE_PPI_GUID;
    static EFI_PEI_PROGRESS_CODE_PPI ppi = {RecordReport};
    static const EFI_PEI_PPI_DESCRIPTOR descriptor = {0x80000010, &guid, &ppi};
    ASSERT_EQ(CallInstallPpi(&descriptor), EFI_SUCCESS);
  }
};

TEST_F(StatusCodeTest, OnlyTheThreeKindsArePassedOn) {
  InstallRouter();
  struct {
    EFI_STATUS_CODE_TYPE type;
    bool passed;
  } cases[] = {{0x00000001, true},  {0x00000002, true},  {0x00000003, true},
               {0x80000002, true},  {0x40000002, true},  {0x00000000, false},
               {0x00000004, false}, {0x000000FF, false}, {0x80000000, false},
               {0x00000101, true}};
  for (const auto &c : cases) {
    gReports.clear();
    const EFI_STATUS status = PostStatusCode(c.type, 0x03051006);
    EXPECT_EQ(status, c.passed ? EFI_SUCCESS : EFI_UNSUPPORTED) << std::hex << c.type;
    ASSERT_EQ(gReports.size(), c.passed ? 1u : 0u) << std::hex << c.type;
    if (c.passed) {
      EXPECT_EQ(gReports[0].services, pei.PeiServices());
      EXPECT_EQ(gReports[0].type, c.type);
      EXPECT_EQ(gReports[0].value, 0x03051006u);
      EXPECT_EQ(gReports[0].instance, 0u);
      EXPECT_EQ(gReports[0].caller, &CallerGuid);
      EXPECT_EQ(gReports[0].data, nullptr);
    }
  }
  EXPECT_EQ(pei.Calls(Service::ReportStatusCode), 6u);
}

// Every kind in the low byte, under severity and higher bits: only 1, 2 and 3
// are passed on.
TEST_F(StatusCodeTest, EveryKindOfTheLowByte) {
  InstallRouter();
  for (UINT32 high : {0x00000000u, 0x80000000u, 0x40000100u, 0xFFFFFF00u}) {
    for (UINT32 kind = 0; kind < 256; ++kind) {
      gReports.clear();
      const bool passed = kind >= 1 && kind <= 3;
      EXPECT_EQ(PostStatusCode(high | kind, 7), passed ? EFI_SUCCESS : EFI_UNSUPPORTED)
          << std::hex << (high | kind);
      EXPECT_EQ(gReports.size(), passed ? 1u : 0u) << std::hex << (high | kind);
    }
  }
}

TEST_F(StatusCodeTest, NotAvailableYetIsSuccessOtherErrorsPassThrough) {
  // No progress-code PPI: the Foundation answers EFI_NOT_AVAILABLE_YET.
  EXPECT_EQ(PostStatusCode(EFI_PROGRESS_CODE, 1), EFI_SUCCESS);
  EXPECT_EQ(pei.Calls(Service::ReportStatusCode), 1u);
  pei.FailNth(Service::ReportStatusCode, 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(PostStatusCode(EFI_ERROR_CODE, 1), EFI_DEVICE_ERROR);
  InstallRouter();
  gReportResult = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(PostStatusCode(EFI_DEBUG_CODE, 1), EFI_OUT_OF_RESOURCES);
  gReportResult = EFI_WARN_BUFFER_TOO_SMALL;
  EXPECT_EQ(PostStatusCode(EFI_DEBUG_CODE, 1), EFI_WARN_BUFFER_TOO_SMALL);
  gReportResult = EFI_NOT_AVAILABLE_YET;
  EXPECT_EQ(PostStatusCode(EFI_DEBUG_CODE, 1), EFI_SUCCESS);
  EXPECT_TRUE(cpu.console.empty()) << "reports never assert";
}

}  // namespace
