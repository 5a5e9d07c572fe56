// The entry: the stored preference to the PCD entries, publishing, the undo
// chain in reverse order, and unload.
#include "DriverFixture.h"
#include "display-prefs/ConfigAccess.h"
#include "display-prefs/FormPackages.h"
#include "efi/HiiConfigAccess.h"

namespace {

using fakes::DxeService;
using Write = fakes::FakeDxePcd::Write;

constexpr EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
constexpr EFI_GUID ConfigAccessGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;

// Pairs of a multiple install or uninstall, GUIDs as text.
std::vector<std::pair<std::string, void *>> Named(const fakes::FakeDxePlatform::GuidPairs &pairs) {
  // EFI_GUID is a plain C struct without a comparison operator, so the pairs become text that
  // EXPECT_EQ can compare and print.
  std::vector<std::pair<std::string, void *>> out;
  for (auto &pair : pairs) out.push_back({fakes::GuidText(pair.first), pair.second});
  return out;
}

class DriverEntryTest : public DriverTest {
 protected:
  // Not the opposite of NoProtocols: with only one of the two protocols on the handle both
  // functions return false, so a half-done install or uninstall fails either check.
  bool ProtocolsInstalled() const {
    return platform.Find(platform.ImageHandle(), DevicePathGuid) != nullptr &&
           platform.Find(platform.ImageHandle(), ConfigAccessGuid) != nullptr;
  }
  bool NoProtocols() const {
    return platform.Find(platform.ImageHandle(), DevicePathGuid) == nullptr &&
           platform.Find(platform.ImageHandle(), ConfigAccessGuid) == nullptr;
  }
  // The services called after the failing one, in order, limited to the undo steps.
  std::vector<DxeService> UndoCalls(DxeService failed) const {
    // Scans the call log and starts collecting after the first call to the failed service. The log
    // must therefore hold a single run, or an earlier run's call to the same service would open
    // the window too soon.
    std::vector<DxeService> out;
    bool after = false;
    for (DxeService s : platform.callLog) {
      if (after && (s == DxeService::CloseEvent || s == DxeService::RemovePackageList ||
                    s == DxeService::UninstallMultipleProtocolInterfaces)) {
        out.push_back(s);
      }
      // Set after the test above, so the failing call itself is never collected, even when it is
      // one of the three undo services.
      after = after || s == failed;
    }
    return out;
  }
};

TEST_F(DriverEntryTest, NoStoredPreferenceWritesNoPcdAndPublishesTheForm) {
  EXPECT_EQ(Start(), EFI_SUCCESS);
  EXPECT_TRUE(platform.Pcd().writes.empty());
  EXPECT_EQ(Console(), "") << "the message is verbose, below the printed levels";
  EXPECT_TRUE(ProtocolsInstalled());
  EXPECT_NE(FormPackagesHandle, nullptr);
  EXPECT_NE(mGopEvent, nullptr);
  EXPECT_NE(GopRegistration, nullptr);
  EXPECT_EQ(platform.notificationsRun, 1u) << "the initial signal ran before SignalEvent returned";
  EXPECT_EQ(ConfigAccess.ExtractConfig, &ExtractConfig);
  auto *path = static_cast<const uint8_t *>(platform.Find(platform.ImageHandle(), DevicePathGuid));
  // A vendor hardware node: type 1, subtype 4, then the length low byte first, 0x0014 = 20, which
  // is the 4-byte header plus the 16-byte GUID. The end node therefore starts at offset 20.
  const uint8_t vendor[] = {0x01, 0x04, 0x14, 0x00};
  const uint8_t end[] = {0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(memcmp(path, vendor, 4), 0);
  EXPECT_TRUE(fakes::SameGuid(*reinterpret_cast<const EFI_GUID *>(path + 4), DriverIdGuid));
  EXPECT_EQ(memcmp(path + 20, end, 4), 0);
}

// What the entry itself asks of the platform, checked on the entry path
// rather than on the routines alone; GUIDs are spelt in registry form.
TEST_F(DriverEntryTest, TheEntryLocatesReadsInstallsRegistersAndArmsExactlyThis) {
  StoreConfig(Bytes32({1024, 768}));
  ASSERT_EQ(Start(), EFI_SUCCESS);
  std::vector<std::string> located;
  for (auto &call : platform.locateCalls) {
    // The suffix marks a lookup made with a registration key, so the expected list also fixes
    // which lookup uses one.
    located.push_back(fakes::GuidText(call.guid) + (call.registration ? " with key" : ""));
  }
  EXPECT_EQ(located, (std::vector<std::string>{
                         "0379BE4E-D706-437D-B037-EDB82FB772A4",           // device-path utilities
                         "0FD96974-23AA-4CDC-B9CB-98D17750322A",           // HII string
                         "EF9FC172-A1B2-4693-B327-6D32FC416042",           // HII database
                         "587E72D7-CC50-4F79-8209-CA291FC1A10F",           // HII routing
                         "E9CA4775-8657-47FC-97E7-7ED65A084324",           // HII font
                         "31A6406A-6BDF-4E46-B2A2-EBAA89C40920",           // HII image
                         "11B34006-D85B-4D0A-A290-D5A571310EF7",           // PCD service
                         "9042A9DE-23DC-4A38-96FB-7ADED080516A with key",  // graphics output
                     }));
  // The key must be the one RegisterProtocolNotify handed out, since a keyed lookup returns only
  // instances that are new to that registration.
  EXPECT_EQ(platform.locateCalls.back().registration, GopRegistration);

  // The whole-variable read: a size query, then a read into exactly that size.
  ASSERT_EQ(platform.getVariableCalls.size(), 2u);
  for (auto &call : platform.getVariableCalls) {
    EXPECT_EQ(call.name, u"PlatformConfig");
    EXPECT_EQ(fakes::GuidText(call.guid), "7235C51C-0C80-4CAB-87AC-3B084A6304B1");
    EXPECT_FALSE(call.attributesWanted);
  }
  // Two words of 4 bytes are stored, so the empty first query answers "too small" and the second
  // call passes 8.
  EXPECT_EQ(platform.getVariableCalls[0].sizeIn, 0u);
  EXPECT_FALSE(platform.getVariableCalls[0].withBuffer);
  EXPECT_EQ(platform.getVariableCalls[0].status, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(platform.getVariableCalls[1].sizeIn, 8u);
  EXPECT_TRUE(platform.getVariableCalls[1].withBuffer);
  EXPECT_EQ(platform.getVariableCalls[1].status, EFI_SUCCESS);
  EXPECT_EQ(platform.poolRequests.at(0), 8u) << "the read buffer";

  // Both protocols in one call on the image handle, with the driver's own interfaces.
  ASSERT_EQ(platform.multipleCalls.size(), 1u);
  // A copy, not a reference: the unload below appends a second record to multipleCalls, which may
  // move the first one in memory.
  const auto install = platform.multipleCalls[0];
  EXPECT_TRUE(install.install);
  EXPECT_EQ(install.handle, platform.ImageHandle());
  ASSERT_EQ(install.pairs.size(), 2u);
  EXPECT_EQ(fakes::GuidText(install.pairs[0].first), "09576E91-6D3F-11D2-8E39-00A0C969723B");
  // Compared by address, so the driver has to publish its own static objects and not copies of
  // them.
  EXPECT_EQ(install.pairs[0].second, &PackageDevicePath);
  EXPECT_EQ(fakes::GuidText(install.pairs[1].first), "330D4706-F2A0-4E4F-A369-B66FA8D54385");
  EXPECT_EQ(install.pairs[1].second, &ConfigAccess);
  EXPECT_EQ(ConfigAccess.ExtractConfig, &ExtractConfig);
  EXPECT_EQ(ConfigAccess.RouteConfig, &RouteConfig);
  EXPECT_EQ(ConfigAccess.Callback, &Callback);

  // The package list: the driver's GUID, the image handle, strings then forms.
  ASSERT_EQ(platform.Hii().Handles(), (std::vector<EFI_HII_HANDLE>{FormPackagesHandle}));
  const fakes::FakeDxeHii::PackageList *list = platform.Hii().Find(FormPackagesHandle);
  EXPECT_EQ(fakes::GuidText(list->guid), "D9DCC5DF-4007-435E-9098-8970935504B2");
  EXPECT_EQ(list->driverHandle, platform.ImageHandle());
  std::vector<uint8_t> exported = platform.Hii().Export(FormPackagesHandle);
  // 20 bytes of list header (GUID and length), 995 of strings, 174 of forms and a 4-byte end
  // package: 20 + 995 + 174 + 4 = 1193.
  ASSERT_EQ(exported.size(), 1193u);
  const auto *strings = reinterpret_cast<const uint8_t *>(&DisplayPrefsStrings);
  const auto *forms = reinterpret_cast<const uint8_t *>(&DisplayPrefsForms);
  // The first four bytes of each built-in array are not part of the exported list, hence strings +
  // 4 and forms + 4. The forms follow the strings directly, at offset 20 + 995 = 1015.
  EXPECT_EQ(memcmp(exported.data() + 20, strings + 4, 995), 0);
  EXPECT_EQ(memcmp(exported.data() + 20 + 995, forms + 4, 174), 0);

  // The graphics-arrival event and its registration.
  auto event = platform.EventOf(mGopEvent);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->type, 0x00000200u) << "EVT_NOTIFY_SIGNAL";
  EXPECT_EQ(event->notifyTpl, 8u) << "TPL_CALLBACK";
  EXPECT_EQ(event->notify, &OnGraphicsOutputArrival);
  EXPECT_EQ(event->context, nullptr);
  auto registration = platform.RegistrationOf(GopRegistration);
  ASSERT_TRUE(registration);
  EXPECT_EQ(fakes::GuidText(registration->guid), "9042A9DE-23DC-4A38-96FB-7ADED080516A");
  EXPECT_EQ(registration->event, mGopEvent);

  // The steps in order.
  std::vector<DxeService> steps;
  for (DxeService s : platform.callLog) {
    // Lookups have their own check above, and pool traffic depends on how the helpers work inside,
    // so both are left out and only the order of the remaining steps is fixed.
    if (s != DxeService::LocateProtocol && s != DxeService::HandleProtocol &&
        s != DxeService::AllocatePool && s != DxeService::FreePool) {
      steps.push_back(s);
    }
  }
  EXPECT_EQ(steps, (std::vector<DxeService>{
                       DxeService::GetVariable, DxeService::GetVariable,
                       DxeService::SetUint32ByToken, DxeService::SetUint32ByToken,
                       DxeService::SetUint8ByToken, DxeService::InstallMultipleProtocolInterfaces,
                       DxeService::NewPackageList, DxeService::CreateEvent,
                       DxeService::RegisterProtocolNotify, DxeService::SignalEvent}));

  // Unload takes the same pairs off the same handle.
  ASSERT_EQ(platform.UnloadImage(), EFI_SUCCESS);
  ASSERT_EQ(platform.multipleCalls.size(), 2u);
  EXPECT_FALSE(platform.multipleCalls[1].install);
  EXPECT_EQ(platform.multipleCalls[1].handle, platform.ImageHandle());
  // Compared pair by pair and in order, interface pointers included, because an uninstall has to
  // name the same interface that was installed.
  EXPECT_EQ(Named(platform.multipleCalls[1].pairs), Named(install.pairs));
}

TEST_F(DriverEntryTest, StoredPreferenceGoesToTokens40_41_49InThatOrder) {
  StoreConfig(Bytes32({1024, 768}));
  EXPECT_EQ(Start(), EFI_SUCCESS);
  // Each entry is token, width in bits, value. The first stored word goes to token 40, the second
  // to 41, and the 8-bit 1 is written last, after both sizes are in place.
  EXPECT_EQ(platform.Pcd().writes,
            (std::vector<Write>{{40, 32, 1024}, {41, 32, 768}, {49, 8, 1}}));
}

TEST_F(DriverEntryTest, StoredValuesArePassedOnUnchecked) {
  // Ten bytes: the words 0 and 0xFFFFFFFF, then two extra bytes. The extremes arrive unchanged,
  // and a record longer than 8 bytes is accepted with its tail ignored.
  StoreConfig(std::vector<uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34});
  EXPECT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(platform.Pcd().writes,
            (std::vector<Write>{{40, 32, 0}, {41, 32, 0xFFFFFFFF}, {49, 8, 1}}));
}

TEST_F(DriverEntryTest, ShortRecordWritesNothingAndSaysNothing) {
  // Four bytes hold just the first word, 1024. Half a record must not lead to a write of token 40
  // alone.
  StoreConfig({0x00, 0x04, 0x00, 0x00});
  EXPECT_EQ(Start(), EFI_SUCCESS);
  EXPECT_TRUE(platform.Pcd().writes.empty());
  EXPECT_EQ(mPcd, nullptr) << "the PCD service is not even located";
  EXPECT_EQ(Console(), "");
}

TEST_F(DriverEntryTest, DeviceErrorIsReportedAndTheFormPublishedAllTheSame) {
  StoreConfig(Bytes32({1024, 768}));
  // The fault hits the size query, the first of the two reads. Unlike a missing variable, which
  // passes silently, this status is printed, yet the entry still carries on to publishing.
  platform.FailNth(DxeService::GetVariable, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(Console(), "ExecutePlatformConfig: failed to load platform config: Device Error\r\n");
  EXPECT_TRUE(platform.Pcd().writes.empty());
  EXPECT_TRUE(ProtocolsInstalled());
}

TEST_F(DriverEntryTest, RejectedPcdWriteIsAnAssertionAndTheNextWriteFollows) {
  StoreConfig(Bytes32({1024, 768}));
  platform.FailNth(DxeService::SetUint32ByToken, 1, EFI_INVALID_PARAMETER);
  // Lets the failed assertion return instead of throwing Halted, so the test can see what the
  // entry does next.
  cpu.releaseHalt = true;
  EXPECT_EQ(Start(), EFI_SUCCESS);
  EXPECT_NE(Console().find("\r\nASSERT_RETURN_ERROR (Status = Invalid Parameter)\r\n"),
            std::string::npos);
  EXPECT_NE(Console().find("): !(((INTN)(RETURN_STATUS)(PcdStatus)) < 0)\r\n"), std::string::npos);
  // The rejected write to token 40 leaves no record; 41 and 49 are still written, so one failure
  // does not stop the sequence.
  EXPECT_EQ(platform.Pcd().writes, (std::vector<Write>{{41, 32, 768}, {49, 8, 1}}));
}

TEST_F(DriverEntryTest, RejectedPcdWriteHaltsWhenTheAssertionIsNotReleased) {
  StoreConfig(Bytes32({1024, 768}));
  platform.FailNth(DxeService::SetUint8ByToken, 1, EFI_NOT_FOUND);
  EXPECT_THROW(Start(), fakes::Halted);
  // Tokens 40 and 41 were accepted before the write to 49 was refused.
  EXPECT_EQ(platform.Pcd().writes.size(), 2u);
  EXPECT_TRUE(NoProtocols()) << "halted before anything was published";
}

TEST_F(DriverEntryTest, EveryFailingStepIsUndoneInReverseOrder) {
  // One row per failing step. The injected and returned statuses are separate because the entry
  // does not always pass on what it got: a refused package list comes back as
  // EFI_OUT_OF_RESOURCES, whatever the service reported. The undo list names the expected calls,
  // latest step first.
  struct Case {
    const char *what;
    DxeService service;
    unsigned nth;
    EFI_STATUS injected, returned;
    std::vector<DxeService> undo;
  };
  // No preference is stored in this test, so the first AllocatePool belongs to the package block.
  // With one stored, the first would be the variable's read buffer and the "package block" row
  // would hit the wrong step.
  const Case cases[] = {
      {"install", DxeService::InstallMultipleProtocolInterfaces, 1, EFI_OUT_OF_RESOURCES,
       EFI_OUT_OF_RESOURCES, {}},
      {"register packages", DxeService::NewPackageList, 1, EFI_INVALID_PARAMETER,
       EFI_OUT_OF_RESOURCES, {DxeService::UninstallMultipleProtocolInterfaces}},
      {"package block", DxeService::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES,
       {DxeService::UninstallMultipleProtocolInterfaces}},
      {"create event", DxeService::CreateEvent, 1, EFI_INVALID_PARAMETER, EFI_INVALID_PARAMETER,
       {DxeService::RemovePackageList, DxeService::UninstallMultipleProtocolInterfaces}},
      {"register notify", DxeService::RegisterProtocolNotify, 1, EFI_OUT_OF_RESOURCES,
       EFI_OUT_OF_RESOURCES,
       {DxeService::CloseEvent, DxeService::RemovePackageList,
        DxeService::UninstallMultipleProtocolInterfaces}},
  };
  // The rows share one platform and the driver state is not reset between them, so each failed
  // entry has to clean up well enough for the next Start to work.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // UndoCalls looks for the first matching call, and the checks below index multipleCalls from
    // 0, so both logs must cover this row alone.
    platform.callLog.clear();
    platform.multipleCalls.clear();
    platform.FailNth(c.service, c.nth, c.injected);
    EXPECT_EQ(Start(), c.returned);
    EXPECT_EQ(UndoCalls(c.service), c.undo);
    // A failed install leaves nothing to take off, so the first row has no uninstall call to
    // compare.
    if (!c.undo.empty()) {
      ASSERT_EQ(platform.multipleCalls.size(), 2u);
      EXPECT_EQ(platform.multipleCalls[1].handle, platform.ImageHandle());
      EXPECT_EQ(Named(platform.multipleCalls[1].pairs), Named(platform.multipleCalls[0].pairs))
          << "the pairs installed are the pairs taken off";
    }
    // The end state is the same for every row: no protocols, packages, event, registration or pool
    // block, and the globals back to null.
    EXPECT_TRUE(NoProtocols());
    EXPECT_EQ(FormPackagesHandle, nullptr);
    EXPECT_TRUE(platform.Hii().Handles().empty());
    EXPECT_EQ(mGopEvent, nullptr);
    EXPECT_EQ(platform.LiveEvents(), 0u);
    EXPECT_EQ(platform.LiveRegistrations(), 0u);
    EXPECT_EQ(platform.LivePoolBlocks(), 0u);
    platform.ClearFaults();
  }
}

TEST_F(DriverEntryTest, FailingSignalIsAStatusAssertion) {
  platform.FailNth(DxeService::SignalEvent, 1, EFI_INVALID_PARAMETER);
  // The signal is the entry's last step, so the halt strikes with everything already published.
  // That is why the test has to unload before it can start the driver again.
  EXPECT_THROW(Start(), fakes::Halted);
  EXPECT_NE(Console().find("ASSERT_EFI_ERROR (Status = Invalid Parameter)"), std::string::npos);
  cpu.console.clear();
  // With the report returning, the entry succeeds; the form waits for an arrival.
  EXPECT_EQ(platform.UnloadImage(), EFI_SUCCESS);
  cpu.releaseHalt = true;
  platform.FailNth(DxeService::SignalEvent, 1, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Start(), EFI_SUCCESS);
  // A signal that fails is only asserted, not undone: the event stays armed and the entry does not
  // take its earlier steps back.
  EXPECT_NE(mGopEvent, nullptr);
}

TEST_F(DriverEntryTest, UnloadBeforeAnyGraphicsDeviceClosesTheEvent) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(platform.UnloadImage(), EFI_SUCCESS);
  EXPECT_EQ(platform.LiveEvents(), 0u);
  EXPECT_EQ(platform.LiveRegistrations(), 0u);
  EXPECT_TRUE(platform.Hii().Handles().empty());
  EXPECT_TRUE(NoProtocols());
  // An empty console also shows that no assertion fired on the way out, although no mode list was
  // ever built.
  EXPECT_EQ(Console(), "");
}

TEST_F(DriverEntryTest, UnloadAfterTheFormWasFilledFreesTheModeList) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // The arrival runs the notification, which builds the mode list. It is asserted to exist, so the
  // later null check really shows a release.
  platform.AddGraphicsDevice(kThreeModes);
  ASSERT_NE(mGopModes, nullptr);
  EXPECT_EQ(platform.LivePoolBlocks(), 1u) << "the mode list lives until unload";
  EXPECT_EQ(platform.UnloadImage(), EFI_SUCCESS);
  EXPECT_EQ(mGopModes, nullptr);
  EXPECT_EQ(platform.LivePoolBlocks(), 0u);
  EXPECT_TRUE(platform.Hii().Handles().empty());
  EXPECT_TRUE(NoProtocols());
}

TEST_F(DriverEntryTest, UnloadThatCannotUninstallKeepsEverythingAndReturnsTheStatus) {
  // The unfilled pass has to come first: nothing in the loop removes the graphics device, and
  // Start would find one left by the filled pass and fill the form at once.
  for (bool filled : {false, true}) {
    SCOPED_TRACE(filled ? "filled" : "published");
    ASSERT_EQ(Start(), EFI_SUCCESS);
    if (filled) platform.AddGraphicsDevice(kThreeModes);
    ModeSize *modes = mGopModes;
    EFI_EVENT event = mGopEvent;
    size_t live = platform.LivePoolBlocks();
    // The uninstall has to be the first step of the unload that changes anything. Were the event
    // closed or the list freed before it, a refusal would leave a published form without its data.
    platform.FailNth(DxeService::UninstallMultipleProtocolInterfaces, 1, EFI_ACCESS_DENIED);
    EXPECT_EQ(platform.UnloadImage(), EFI_ACCESS_DENIED);
    EXPECT_TRUE(ProtocolsInstalled());
    EXPECT_EQ(platform.Hii().Handles().size(), 1u);
    EXPECT_NE(FormPackagesHandle, nullptr);
    EXPECT_EQ(mGopEvent, event);
    // Filling the form already closed the event, so one is live only while the driver still waits
    // for a device.
    EXPECT_EQ(platform.LiveEvents(), filled ? 0u : 1u);
    EXPECT_EQ(mGopModes, modes);
    EXPECT_EQ(platform.LivePoolBlocks(), live);
    // The image stays, and its form still answers the browser.
    fakes::FormBrowser browser(platform);
    EXPECT_EQ(browser.Open(PlatformConfigGuid), EFI_SUCCESS);
    // The mode question appears only once the form is filled, so it tells the two states apart
    // through the browser as well.
    EXPECT_EQ(browser.Question(QUESTION_NEXT_MODE) != nullptr, filled);
    EXPECT_EQ(platform.UnloadImage(), EFI_SUCCESS) << "a later unload still takes it all down";
    EXPECT_TRUE(NoProtocols());
    EXPECT_TRUE(platform.Hii().Handles().empty());
    EXPECT_EQ(platform.LiveEvents(), 0u);
    EXPECT_EQ(platform.LivePoolBlocks(), 0u);
    ResetDriverState();
  }
}

TEST_F(DriverEntryTest, UnloadChecksTheModeListInvariant) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Kept because the unload reads a null mGopEvent as "form filled" and will not close this event;
  // the test closes it itself at the end.
  EFI_EVENT armed = mGopEvent;
  mGopEvent = nullptr;  // filled, but no list: a broken invariant
  cpu.releaseHalt = true;
  EXPECT_EQ(platform.UnloadImage(), EFI_SUCCESS);
  EXPECT_NE(Console().find("): mGopModes != ((void *) 0)\r\n"), std::string::npos);
  platform.DoCloseEvent(armed);
}

// A firmware whose failed AllocatePool still stores a pointer: each allocation
// of a whole boot fails in turn, and the buffer left behind is never written,
// read (sanitizer build) or freed, whatever the path that follows.
TEST_F(DriverEntryTest, EveryFailedAllocationLeavesTheBufferItReturnedAlone) {
  auto boot = [&](fakes::FakeDxePlatform &p) {
    p.PutVariable(u"PlatformConfig", PlatformConfigGuid, 7, Bytes32({800, 600}));
    // The status is not checked, since some of the injected failures make the entry fail. Whether
    // the packages were published decides how the boot goes on.
    DisplayPrefsEntry(p.ImageHandle(), p.SystemTable());
    p.AddGraphicsDevice(kThreeModes);
    // A failed entry has undone its own steps, so there is nothing to open or unload.
    if (FormPackagesHandle == nullptr) return;
    fakes::FormBrowser browser(p);
    // A later failure can leave the form unreadable or without its mode question. The user's part
    // is then skipped, but the unload below still has to succeed.
    if (browser.Open(PlatformConfigGuid) == EFI_SUCCESS && browser.Question(QUESTION_NEXT_MODE)) {
      browser.Select(QUESTION_NEXT_MODE, 2);
      browser.Press(QUESTION_COMMIT);
    }
    EXPECT_EQ(p.UnloadImage(), EFI_SUCCESS);
  };
  cpu.releaseHalt = true;  // the read buffer's failure is an assertion
  unsigned allocations = 0;
  {
    // A run without faults counts the allocations. The stored value changing from 800 x 600 to
    // 1024 x 768 proves that it got as far as the commit, so the count covers the whole path.
    fakes::FakeDxePlatform p;
    boot(p);
    allocations = p.Calls(DxeService::AllocatePool);
    EXPECT_EQ(p.FindVariable(u"PlatformConfig", PlatformConfigGuid)->data, Bytes32({1024, 768}));
  }
  // Keeps the loop from passing with little or nothing to do if the boot ended early.
  ASSERT_GT(allocations, 10u);
  for (unsigned n = 1; n <= allocations; n++) {
    SCOPED_TRACE(testing::Message() << "AllocatePool call " << n << " of " << allocations);
    // The driver's globals still refer to the previous platform, which is already destroyed, so
    // they are cleared before a new one is built.
    ResetDriverState();
    fakes::FakeDxePlatform p;
    p.failureSetsBuffer = true;
    p.FailNth(DxeService::AllocatePool, n, EFI_OUT_OF_RESOURCES);
    boot(p);
    // Counts frees the platform did not accept, which is how freeing the pointer left by a failed
    // allocation would show up.
    EXPECT_EQ(p.invalidFrees, 0u);
    EXPECT_EQ(p.LivePoolBlocks(), 0u);
    EXPECT_EQ(p.LiveEvents(), 0u);
    EXPECT_TRUE(p.Hii().Handles().empty());
  }
  ResetDriverState();
}

}  // namespace
