// The fake platform's own contracts that the driver's tests rely on: the
// configuration-string syntax, registration keys and TPL dispatch.
#include "DriverFixture.h"

namespace {

using testbed::FakeDxePlatform;

TEST(FakeConfigString, BlockToConfigAndBackRoundTrip) {
  FakeDxePlatform platform;
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::u16string header = testbed::ConfigHeader(PlatformConfigGuid, u"AB", {0x7F, 0xFF, 4, 0});
  EXPECT_EQ(testbed::Narrow(header),
            "GUID=1cc53572800cab4c87ac3b084a6304b1&NAME=00410042&PATH=7fff0400");
  std::u16string request = header + testbed::RequestElement(2, 4);
  EFI_STRING config = nullptr, progress = nullptr;
  ASSERT_EQ(platform.Hii().DoBlockToConfig(request.c_str(), block, 8, &config, &progress),
            EFI_SUCCESS);
  EXPECT_EQ(std::u16string(config), request + u"&VALUE=06050403");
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
  std::u16string header = testbed::ConfigHeader(PlatformConfigGuid, u"", {});
  std::u16string tooLong = header + testbed::RequestElement(0, 1) + u"&VALUE=123";
  EXPECT_EQ(platform.Hii().DoConfigToBlock(tooLong.c_str(), block, &size, &progress),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(progress, tooLong.c_str() + header.size());
}

TEST(FakeEvents, RegistrationKeyHandsOutEachInstanceOnceAndNotifiesAtCallbackTpl) {
  FakeDxePlatform platform;
  static EFI_TPL seen = 0;
  EFI_EVENT event = nullptr;
  ASSERT_EQ(platform.DoCreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                   [](EFI_EVENT, void *) { seen = FakeDxePlatform::Current().tpl; },
                                   nullptr, &event),
            EFI_SUCCESS);
  platform.AddGraphicsDevice({{1, 1}});
  void *key = nullptr;
  static constexpr EFI_GUID Gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  ASSERT_EQ(platform.DoRegisterProtocolNotify(&Gop, event, &key), EFI_SUCCESS);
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
  ASSERT_EQ(platform.Install(&handle, B, &b), EFI_SUCCESS);
  EXPECT_EQ(platform.DoInstallMultiple(&handle, {{&A, &a}, {&B, &b}}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.Find(handle, A), nullptr) << "the first pair is not left behind";
  ASSERT_EQ(platform.Install(&handle, A, &a), EFI_SUCCESS);
  int other = 0;
  EXPECT_EQ(platform.DoUninstallMultiple(handle, {{&A, &a}, {&B, &other}}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(platform.Find(handle, A), &a) << "nothing removed";
  EXPECT_EQ(platform.DoUninstallMultiple(handle, {{&A, &a}, {&B, &b}}), EFI_SUCCESS);
  EXPECT_TRUE(platform.ProtocolsOn(handle).empty());
}

}  // namespace
