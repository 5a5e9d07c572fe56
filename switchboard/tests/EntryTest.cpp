// Module entry: the first table, both PPIs, replacement of an installed
// progress-code PPI, and the failures that stop the module.
#include "switchboard/tests/RouterFixture.h"

namespace switchboard_test {
namespace {

using Service = fakes::FakePeiFoundation::Service;

// Runs the module entry against a fake Foundation and checks the table, the PPIs and the console
// output it leaves behind. A progress-code PPI installed beforehand decides whether the entry
// reinstalls or installs its own, and this function, as that earlier PPI, fails the test if a
// report still reaches it. Other cases make one chosen service call fail. The resulting assertion
// normally halts, seen as a thrown fakes::Halted, while a released halt lets the entry run on to
// its end.
EFI_STATUS EFIAPI EarlierProgressCode(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE,
                                      EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID *,
                                      const EFI_STATUS_CODE_DATA *) {
  ADD_FAILURE() << "the replaced progress-code PPI was called";
  return EFI_SUCCESS;
}
EFI_PEI_PROGRESS_CODE_PPI earlierPpi = {EarlierProgressCode};
// Not const, because the descriptor holds plain pointers; ModuleEntry.cpp needs const_cast for its
// read-only data.
EFI_GUID progressGuid = EFI_PEI_PROGRESS_CODE_PPI_GUID;
EFI_PEI_PPI_DESCRIPTOR earlierDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &progressGuid,
    &earlierPpi};

using RouterEntry = RouterTest;

TEST_F(RouterEntry, CreatesTheFirstTableAndInstallsBothPpis) {
  // Both arguments are ignored; the services come from the IDT.
  EXPECT_EQ(SwitchboardEntry(nullptr, nullptr), EFI_SUCCESS);

  auto hobs = pei.GuidHobs(HandlerTableGuid);
  ASSERT_EQ(hobs.size(), 1u);
  EXPECT_EQ(hobs[0]->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  // 284 is the 24-byte GUID HOB header plus 260 bytes of table, a 4-byte count and 64 slots of 4
  // bytes. The recorded length may be larger than the length asked for, so only the request below
  // is compared exactly.
  EXPECT_GE(hobs[0]->Header.HobLength, 284);
  ASSERT_EQ(pei.CreatedHobs().size(), 1u);
  EXPECT_EQ(pei.CreatedHobs()[0].asked, 284u) << "the count and 64 slots, not a byte less";
  EXPECT_EQ(TableOf(hobs[0])->NumberOfEntries, 0u);

  const auto *handler = pei.FindDescriptor(kRscHandlerPpiGuid);
  ASSERT_NE(handler, nullptr);
  // The PPI flag 0x10 together with the terminate-list flag 0x80000000, which marks this single
  // descriptor as the end of its list.
  EXPECT_EQ(handler->Flags, 0x80000010u);
  auto *rsc = static_cast<EFI_PEI_RSC_HANDLER_PPI *>(handler->Ppi);
  EXPECT_EQ(rsc->Register, Register);
  EXPECT_EQ(rsc->Unregister, Unregister);

  const auto *progress = pei.FindDescriptor(kProgressCodePpiGuid);
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->Flags, 0x80000010u);
  EXPECT_EQ(static_cast<EFI_PEI_PROGRESS_CODE_PPI *>(progress->Ppi)->ReportStatusCode,
            DispatchStatusCode);
  // With no earlier progress-code PPI the locate call fails, so both PPIs go through InstallPpi.
  EXPECT_EQ(pei.Calls(Service::InstallPpi), 2u);
  EXPECT_EQ(pei.Calls(Service::ReInstallPpi), 0u);
  for (auto *services : pei.servicesArguments) EXPECT_EQ(services, pei.PeiServices());
  EXPECT_EQ(cpu.console, "");
}

TEST_F(RouterEntry, ReplacesAnInstalledProgressCodePpiAndReceivesReports) {
  // Makes the entry's locate call succeed, which selects the reinstall branch.
  pei.ppis.push_back({&earlierDescriptor});
  EXPECT_EQ(SwitchboardEntry(nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(pei.Calls(Service::ReInstallPpi), 1u);
  // This one install is the handler PPI; the progress-code PPI is swapped in place, so its count
  // below stays 1.
  EXPECT_EQ(pei.Calls(Service::InstallPpi), 1u);
  EXPECT_EQ(pei.PpiCount(kProgressCodePpiGuid), 1u);

  auto *rsc = static_cast<EFI_PEI_RSC_HANDLER_PPI *>(pei.FindPpi(kRscHandlerPpiGuid));
  ASSERT_EQ(rsc->Register(Handlers[0]), EFI_SUCCESS);
  static const EFI_GUID caller = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Reports through the Foundation's own service, which shows that the replacement is what it now
  // finds.
  EFI_STATUS status = pei.Table().ReportStatusCode(pei.PeiServices(), EFI_PROGRESS_CODE,
                                                   0x03020001, 7, &caller, nullptr);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(log.calls, (std::vector<HandlerCall>{{0, pei.PeiServices(), EFI_PROGRESS_CODE,
                                                  0x03020001, 7, &caller, nullptr}}));
}

// One service call to fail. nth counts calls to that service from 1, and progressPpiInstalled
// chooses the branch: the entry calls ReInstallPpi only when an earlier PPI exists.
struct EntryFault {
  const char *what;
  Service service;
  unsigned nth;
  bool progressPpiInstalled;
};

class RouterEntryFault : public RouterTest, public ::testing::WithParamInterface<EntryFault> {};

TEST_P(RouterEntryFault, StatusAssertionHalts) {
  const auto &fault = GetParam();
  if (fault.progressPpiInstalled) pei.ppis.push_back({&earlierDescriptor});
  pei.FailNth(fault.service, fault.nth, EFI_OUT_OF_RESOURCES);
  EXPECT_THROW(SwitchboardEntry(nullptr, nullptr), fakes::Halted);
  // The text is the same for all three faults, since both status assertions are in ModuleEntry.cpp
  // and print the same status.
  EXPECT_EQ(Console(), std::string("\r\nASSERT_EFI_ERROR (Status = Out of Resources)\r\n"
                                   "ASSERT switchboard/ModuleEntry.cpp(N): ") +
                           kStatusAssertion + "\r\n");
}

// Released by a debugger, the entry goes on and still returns EFI_SUCCESS.
TEST_P(RouterEntryFault, ReleasedAssertionStillReturnsSuccess) {
  const auto &fault = GetParam();
  if (fault.progressPpiInstalled) pei.ppis.push_back({&earlierDescriptor});
  pei.FailNth(fault.service, fault.nth, EFI_OUT_OF_RESOURCES);
  cpu.releaseHalt = true;
  EXPECT_EQ(SwitchboardEntry(nullptr, nullptr), EFI_SUCCESS);
  // Exactly one assertion appears: only the chosen call fails, and the entry's remaining calls
  // succeed.
  EXPECT_EQ(Console(), std::string("\r\nASSERT_EFI_ERROR (Status = Out of Resources)\r\n"
                                   "ASSERT switchboard/ModuleEntry.cpp(N): ") +
                           kStatusAssertion + "\r\n");
}

// InstallPpi call 1 is the handler PPI and call 2 the progress-code PPI. The what strings become
// test name suffixes, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EachPpiService, RouterEntryFault,
    ::testing::Values(EntryFault{"HandlerPpi", Service::InstallPpi, 1, false},
                      EntryFault{"ProgressPpiInstall", Service::InstallPpi, 2, false},
                      EntryFault{"ProgressPpiReInstall", Service::ReInstallPpi, 1, true}),
    [](const auto &info) { return std::string(info.param.what); });

TEST_F(RouterEntry, CreateHobFailingHaltsBeforeAnythingIsInstalled) {
  pei.FailNth(Service::CreateHob, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_THROW(SwitchboardEntry(nullptr, nullptr), fakes::Halted);
  EXPECT_EQ(Console(), "ASSERT support/HobList.cpp(N): Hob != ((void *) 0)\r\n");
  EXPECT_TRUE(pei.GuidHobs(HandlerTableGuid).empty());
  // The table is created before either PPI is installed, so a halt there leaves no PPI pointing
  // into the module.
  EXPECT_TRUE(pei.ppis.empty());
}

TEST_F(RouterEntry, CreateHobFailingReportsBothAssertionsWhenReleased) {
  // Only the first CreateHob fails, so the one made later by Register can succeed.
  pei.FailNth(Service::CreateHob, 1, EFI_OUT_OF_RESOURCES);
  cpu.releaseHalt = true;
  EXPECT_EQ(SwitchboardEntry(nullptr, nullptr), EFI_SUCCESS);
  // Once released, the HOB helper hands back null, and AddHandlerTable asserts on that in turn.
  // The entry ignores the null result and installs its PPIs.
  EXPECT_EQ(Console(),
            "ASSERT support/HobList.cpp(N): Hob != ((void *) 0)\r\n"
            "ASSERT switchboard/HandlerTable.cpp(N): NumberOfEntries != ((void *) 0)\r\n");
  EXPECT_TRUE(pei.GuidHobs(HandlerTableGuid).empty());
  // The first Register then creates the table itself.
  EXPECT_EQ(Register(Handlers[0]), EFI_SUCCESS);
  ASSERT_EQ(Tables().size(), 1u);
  // The new table starts with count 0; writing slot 0, which equals the count, raises it to 1.
  EXPECT_EQ(Tables()[0]->NumberOfEntries, 1u);
}

}  // namespace
}  // namespace switchboard_test
