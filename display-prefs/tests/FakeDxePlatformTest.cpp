// The fake platform's own contracts that the driver's tests rely on: the
// configuration-string syntax, registration keys and TPL dispatch.
#include <gtest/gtest-spi.h>

#include "DriverFixture.h"

namespace {

using fakes::FakeDxePlatform;

TEST(FakeConfigString, BlockToConfigAndBackRoundTrip) {
  FakeDxePlatform platform;
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The name is spelled as four hex digits per UTF-16 unit, so A is 0041 and B is 0042, while the
  // path bytes 7F FF 04 00 stay in their order.
  std::u16string header = fakes::ConfigHeader(PlatformConfigGuid, u"AB", {0x7F, 0xFF, 4, 0});
  EXPECT_EQ(fakes::Narrow(header),
            "GUID=1cc53572800cab4c87ac3b084a6304b1&NAME=00410042&PATH=7fff0400");
  std::u16string request = header + fakes::RequestElement(2, 4);
  EFI_STRING config = nullptr, progress = nullptr;
  // Offset 2, width 4 covers the block bytes 3, 4, 5, 6. The value is written as one little-endian
  // number, highest address first, hence 06050403.
  ASSERT_EQ(platform.Hii().DoBlockToConfig(request.c_str(), block, 8, &config, &progress),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(config), request + u"&VALUE=06050403");
  // Zeroed so that the bytes outside the element stay recognisable: back[6] must remain 0 although
  // the source block held 7 there.
  uint8_t back[8] = {};
  UINTN size = 8;
  ASSERT_EQ(platform.Hii().DoConfigToBlock(config, back, &size, &progress), EFI_SUCCESS);
  EXPECT_EQ(back[2], 3);
  EXPECT_EQ(back[5], 6);
  EXPECT_EQ(back[6], 0);
  platform.Free(config);
}

TEST(FakeConfigString, MalformedStringsAreRejectedWithProgressAtTheFault) {
  FakeDxePlatform platform;
  uint8_t block[4] = {};
  UINTN size = 4;
  EFI_STRING progress = nullptr;
  const std::u16string bad[] = {u"", u"GUID=12", u"GUID=1cc53572800cab4c87ac3b084a6304b1&PATH=00"};
  for (const auto &text : bad) {
    EXPECT_EQ(platform.Hii().DoConfigToBlock(text.c_str(), block, &size, &progress),
              EFI_INVALID_PARAMETER);
  }
  std::u16string header = fakes::ConfigHeader(PlatformConfigGuid, u"", {});
  // Width 1 takes two hex digits, and 123 has three. Progress then points at the start of the
  // offending element, right behind the header, not at the surplus digit.
  std::u16string tooLong = header + fakes::RequestElement(0, 1) + u"&VALUE=123";
  EXPECT_EQ(platform.Hii().DoConfigToBlock(tooLong.c_str(), block, &size, &progress),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(progress, tooLong.c_str() + header.size());
}

TEST(FakeEvents, RegistrationKeyHandsOutEachInstanceOnceAndNotifiesAtCallbackTpl) {
  FakeDxePlatform platform;
  // Static because the notification is a lambda without captures, as the function pointer needs,
  // and so cannot reach a local variable.
  static EFI_TPL seen = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(platform.DoCreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                   [](EFI_EVENT, void *) { seen = FakeDxePlatform::Current().tpl; },
                                   nullptr, &event),
            EFI_SUCCESS);
  // Installed before the registration, yet the key hands it out below: with default options a key
  // also covers devices that are already there.
  platform.AddGraphicsDevice({{1, 1}});
  void *key = nullptr;
  static constexpr EFI_GUID Gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  ASSERT_EQ(platform.DoRegisterProtocolNotify(&Gop, event, &key), EFI_SUCCESS);
  // This arrival signals the event, and the notification has run by the time the call returns: it
  // saw TPL_CALLBACK, and the level is back at TPL_APPLICATION afterwards.
  platform.AddGraphicsDevice({{2, 2}});
  EXPECT_EQ(seen, TPL_CALLBACK);
  EXPECT_EQ(platform.tpl, TPL_APPLICATION);
  void *first = nullptr, *second = nullptr, *third = nullptr;
  EXPECT_EQ(platform.DoLocateProtocol(&Gop, key, &first), EFI_SUCCESS);
  EXPECT_EQ(platform.DoLocateProtocol(&Gop, key, &second), EFI_SUCCESS);
  EXPECT_EQ(platform.DoLocateProtocol(&Gop, key, &third), EFI_NOT_FOUND);
  EXPECT_EQ(first, &platform.GraphicsDevices()[0]->protocol);
  EXPECT_EQ(second, &platform.GraphicsDevices()[1]->protocol);
  EXPECT_EQ(platform.DoCloseEvent(event), EFI_SUCCESS);
  EXPECT_EQ(platform.LiveRegistrations(), 0u);
}

TEST(FakeProtocols, MultipleInstallAndUninstallAreAllOrNothing) {
  FakeDxePlatform platform;
  static constexpr EFI_GUID A = EFI_DEVICE_PATH_PROTOCOL_GUID;
  static constexpr EFI_GUID B = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;
  int a = 0, b = 0;
  EFI_HANDLE handle = nullptr;
  // The handle already carries B, so the pair install below gets through A and then meets a
  // duplicate; A has to be taken off again.
  ASSERT_EQ(platform.Install(&handle, B, &b), EFI_SUCCESS);
  EXPECT_EQ(platform.DoInstallMultiple(&handle, {{&A, &a}, {&B, &b}}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.Find(handle, A), nullptr) << "the first pair is not left behind";
  ASSERT_EQ(platform.Install(&handle, A, &a), EFI_SUCCESS);
  int other = 0;
  // B is installed with &b, so naming &other does not match it, and A must stay although its own
  // pair is right.
  EXPECT_EQ(platform.DoUninstallMultiple(handle, {{&A, &a}, {&B, &other}}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.Find(handle, A), &a) << "nothing removed";
  EXPECT_EQ(platform.DoUninstallMultiple(handle, {{&A, &a}, {&B, &b}}), EFI_SUCCESS);
  EXPECT_TRUE(platform.ProtocolsOn(handle).empty());
}

TEST(FakePool, BlocksAreTheSizeAskedAndAWriteOutsideOneIsReportedWithIt) {
  FakeDxePlatform platform;
  void *a = nullptr, *b = nullptr;
  // Sizes that are no multiple of 8 make the difference between rounding up and an exact end
  // visible: byte 13 of the second block is already foreign.
  ASSERT_EQ(platform.BootServices().AllocatePool(EfiBootServicesData, 3, &a), EFI_SUCCESS);
  ASSERT_EQ(platform.BootServices().AllocatePool(EfiBootServicesData, 13, &b), EFI_SUCCESS);
  EXPECT_EQ(platform.poolRequests, (std::vector<size_t>{3, 13}));
  EXPECT_EQ(platform.PoolBytes(b), 13u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u) << "pool is 8-byte aligned";
  auto *bytes = static_cast<uint8_t *>(b);
  EXPECT_EQ(bytes[12], FakeDxePlatform::kPoolFill);
  bytes[12] = 0;  // the last byte is the block's own
  platform.CheckPoolGuards();
#ifdef TESTBED_ASAN
  // A death test runs the write in a child process, so the block in this process stays intact and
  // can be freed normally below.
  EXPECT_DEATH(bytes[13] = 0, "heap-buffer-overflow");
  EXPECT_DEATH(bytes[-1] = 0, "heap-buffer-overflow");
#else
  // Without the sanitizer a stray write goes through and is noticed when the guard bytes around
  // the block are next checked, by CheckPoolGuards or by FreePool.
  bytes[13] = 0;
  EXPECT_NONFATAL_FAILURE(platform.CheckPoolGuards(),
                          "pool block 2 (13 bytes at " + testing::PrintToString(b) +
                              ", AllocatePool call 2) was written past its end: byte 13");
  platform.CheckPoolGuards();  // reported once
  static_cast<uint8_t *>(a)[-1] = 0;
  EXPECT_NONFATAL_FAILURE(platform.BootServices().FreePool(a),
                          "pool block 1 (3 bytes at " + testing::PrintToString(a) +
                              ", AllocatePool call 1) was written before its start: byte -1");
  bytes[13] = FakeDxePlatform::kGuardFill;
#endif
  EXPECT_EQ(platform.BootServices().FreePool(b), EFI_SUCCESS);
#ifdef TESTBED_ASAN
  // In the other build a was already freed inside the expected failure above; here it is still
  // live.
  EXPECT_EQ(platform.BootServices().FreePool(a), EFI_SUCCESS);
#endif
  EXPECT_EQ(platform.LivePoolBlocks(), 0u);
}

TEST(FakePool, AFakesOwnResultIsGuardedAndNamedSo) {
  FakeDxePlatform platform;
  auto *text = static_cast<uint8_t *>(platform.Allocate(6));
#ifdef TESTBED_ASAN
  EXPECT_DEATH(text[6] = 0, "heap-buffer-overflow");
#else
  text[6] = 0;
  EXPECT_NONFATAL_FAILURE(platform.CheckPoolGuards(), "made by a fake for its caller");
#endif
  platform.Free(text);
}

TEST(FakePool, AFailedAllocationLeavesTheDecoyOnlyWhenAskedAndItMustStayUntouched) {
  FakeDxePlatform platform;
  // The variable's own address serves as a marker that is neither null nor a pool block, so a
  // write to it by the failed call shows.
  void *out = &out;
  platform.FailNth(fakes::DxeService::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(platform.BootServices().AllocatePool(EfiBootServicesData, 8, &out),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(out, &out) << "untouched unless failureSetsBuffer";
  platform.failureSetsBuffer = true;
  platform.FailNth(fakes::DxeService::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(platform.BootServices().AllocatePool(EfiBootServicesData, 8, &out),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(out, platform.Decoy());
  EXPECT_EQ(platform.poolRequests, (std::vector<size_t>{8, 8}));
  EXPECT_NONFATAL_FAILURE(platform.BootServices().FreePool(out), "failed AllocatePool left behind");
  auto *decoy = static_cast<uint8_t *>(out);
#ifdef TESTBED_ASAN
  EXPECT_DEATH(decoy[FakeDxePlatform::kDecoyBytes - 1] = 0, "use-after-poison");
#else
  decoy[FakeDxePlatform::kDecoyBytes - 1] = 0;
  EXPECT_NONFATAL_FAILURE(platform.CheckPoolGuards(), "was written at byte 4095");
#endif
  platform.invalidFrees = 0;
}

TEST(FakeBounds, ANotificationThatSignalsItselfForEverEndsWithAMessage) {
  FakeDxePlatform platform;
  platform.dispatchLimit = 50;
  static EFI_EVENT self = nullptr;
  static unsigned runs = 0;
  runs = 0;
  ASSERT_EQ(platform.DoCreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                   [](EFI_EVENT, void *) {
                                     runs++;
                                     FakeDxePlatform::Current().DoSignalEvent(self);
                                   },
                                   nullptr, &self),
            EFI_SUCCESS);
  // The notification signals its own event again, so the dispatch would go on without end; it
  // stops after exactly 50 runs and still restores the TPL.
  EXPECT_NONFATAL_FAILURE(platform.DoSignalEvent(self),
                          "more than 50 notifications in one dispatch");
  EXPECT_EQ(runs, 50u);
  EXPECT_EQ(platform.tpl, TPL_APPLICATION);
}

TEST(FakeBounds, AServiceCallPastTheBudgetFailsTheTestAndUnwinds) {
  FakeDxePlatform platform;
  // The platform may have logged calls already, so the budget is relative: three more pass and the
  // fourth throws.
  platform.callBudget = platform.callLog.size() + 3;
  void *interface = nullptr;
  static constexpr EFI_GUID Gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  for (int i = 0; i < 3; i++) platform.BootServices().LocateProtocol(&Gop, nullptr, &interface);
  bool thrown = false;
  // The exception is caught inside the statement so that it does not leave the macro, which has
  // yet to check the recorded failure.
  EXPECT_NONFATAL_FAILURE(
      {
        try {
          platform.BootServices().LocateProtocol(&Gop, nullptr, &interface);
        } catch (const fakes::ServiceBudgetExceeded &) {
          thrown = true;
        }
      },
      "service calls, the last LocateProtocol");
  EXPECT_TRUE(thrown);
}

}  // namespace
