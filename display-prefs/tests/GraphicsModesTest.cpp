// Graphics devices before and after the driver, and how their modes become
// the resolution question after label 1.
#include "DriverFixture.h"
#include "display-prefs/FormPackages.h"

namespace {

using fakes::DxeService;

// The form helpers parse the registered form anew at each call, so they show what the browser
// would get at that moment, while ModeList reads the driver's own array. The two can then be
// compared after a device arrives.
class GraphicsModesTest : public DriverTest {
 protected:
  std::vector<std::string> OptionTexts() const {
    std::vector<std::string> out;
    fakes::BrowserFormSet set = Form();
    for (auto &q : set.forms.at(0).questions) {
      if (q.id != QUESTION_NEXT_MODE) continue;
      for (auto &o : q.options) {
        auto text = platform_().Hii().String(FormPackagesHandle, o.text);
        out.push_back(text ? fakes::Narrow(*text) : "?");
      }
    }
    return out;
  }
  std::vector<uint64_t> OptionValues() const {
    std::vector<uint64_t> out;
    fakes::BrowserFormSet set = Form();
    for (auto &q : set.forms.at(0).questions) {
      if (q.id == QUESTION_NEXT_MODE) {
        for (auto &o : q.options) out.push_back(o.value);
      }
    }
    return out;
  }
  // All question IDs in form order. The resolution question has ID 2, so 1, 3, 4 means it is
  // absent and 1, 2, 3, 4 that it sits in its place.
  std::vector<EFI_QUESTION_ID> QuestionOrder() const {
    std::vector<EFI_QUESTION_ID> out;
    fakes::BrowserFormSet set = Form();
    for (auto &q : set.forms.at(0).questions) out.push_back(q.id);
    return out;
  }
  fakes::FakeDxePlatform &platform_() const { return const_cast<fakes::FakeDxePlatform &>(platform); }
  std::vector<std::pair<uint32_t, uint32_t>> ModeList() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (UINTN i = 0; i < mGopModeCount; i++) out.push_back({mGopModes[i].Width, mGopModes[i].Height});
    return out;
  }
};

// The question goes into the form set and form it is given, not always ours.
TEST_F(GraphicsModesTest, TheQuestionGoesOnlyIntoTheFormSetAndFormNamed) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  const ModeSize modes[] = {{640, 480}};
  EFI_GUID other = PlatformConfigGuid;
  other.Data1 ^= 1;
  const std::vector<uint8_t> before = platform.Hii().FormsPackage(FormPackagesHandle);
  EXPECT_EQ(InsertResolutionQuestion(FormPackagesHandle, &PlatformConfigGuid, 2, 1, modes),
            EFI_NOT_FOUND);
  EXPECT_EQ(InsertResolutionQuestion(FormPackagesHandle, &other, MAIN_FORM_ID, 1, modes),
            EFI_NOT_FOUND);
  EXPECT_EQ(platform.Hii().FormsPackage(FormPackagesHandle), before);
  ASSERT_EQ(InsertResolutionQuestion(FormPackagesHandle, &PlatformConfigGuid, MAIN_FORM_ID, 1,
                                     modes),
            EFI_SUCCESS);
  EXPECT_EQ(QuestionOrder(), (std::vector<EFI_QUESTION_ID>{1, 2, 3, 4}));
}

TEST_F(GraphicsModesTest, ThreeModesBecomeThreeOptionsRightAfterTheLabel) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(QuestionOrder(), (std::vector<EFI_QUESTION_ID>{1, 3, 4}));
  EXPECT_NE(mGopEvent, nullptr);
  // The driver's notification runs inside this call, so the checks can follow at once. After a
  // usable device the event is closed and its variables are null again.
  platform.AddGraphicsDevice(kThreeModes);
  EXPECT_EQ(mGopEvent, nullptr);
  EXPECT_EQ(GopRegistration, nullptr);
  EXPECT_FALSE(platform.EventExists(mGopEvent));
  EXPECT_EQ(platform.LiveEvents(), 0u);
  EXPECT_EQ(ModeList(), kThreeModes);
  EXPECT_EQ(QuestionOrder(), (std::vector<EFI_QUESTION_ID>{1, 2, 3, 4}));
  EXPECT_EQ(OptionTexts(), (std::vector<std::string>{"640x480", "800x600", "1024x768"}));
  EXPECT_EQ(OptionValues(), (std::vector<uint64_t>{0, 1, 2}));

  fakes::IfrParse ifr = fakes::ParseIfr(platform.Hii().FormsPackage(FormPackagesHandle));
  ASSERT_TRUE(ifr.balanced);
  // The one-of, its three options and the end opcode make five more than the 14 of the plain form;
  // they sit at 8 to 12, between the label at 7 and the action.
  ASSERT_EQ(ifr.opcodes.size(), 14u + 5);
  EXPECT_EQ(ifr.opcodes[7].opcode, EFI_IFR_GUID_OP);
  EXPECT_EQ(ifr.opcodes[8].opcode, EFI_IFR_ONE_OF_OP);
  std::vector<uint8_t> forms = platform.Hii().FormsPackage(FormPackagesHandle);
  // The first 14 of 26 bytes: 0x9A is the scope bit plus length 0x1A, then prompt 7, help 8,
  // question 2, store 1, offset 0x20, no question flags, and 2 for a four-byte value.
  const uint8_t oneOf[] = {0x05, 0x9A, 0x07, 0x00, 0x08, 0x00, 0x02, 0x00,
                           0x01, 0x00, 0x20, 0x00, 0x00, 0x02};
  EXPECT_TRUE(std::equal(oneOf, oneOf + sizeof oneOf, forms.begin() + ifr.opcodes[8].offset));
  EXPECT_EQ(ifr.opcodes[12].opcode, EFI_IFR_END_OP);
  EXPECT_EQ(ifr.opcodes[13].opcode, EFI_IFR_ACTION_OP);
}

TEST_F(GraphicsModesTest, DevicePresentBeforeTheDriverIsHandledByTheInitialSignal) {
  // No device arrives after Start, so the list can come only from the driver looking at existing
  // devices as it starts.
  platform.AddGraphicsDevice({{1280, 1024}});
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(mGopEvent, nullptr);
  EXPECT_EQ(OptionTexts(), (std::vector<std::string>{"1280x1024"}));
}

TEST_F(GraphicsModesTest, ADeviceWithoutModesIsSkippedForTheNext) {
  platform.AddGraphicsDevice({});
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_NE(mGopEvent, nullptr) << "still armed";
  platform.AddGraphicsDevice({{800, 600}, {1024, 768}});
  EXPECT_EQ(ModeList(), (Modes{{800, 600}, {1024, 768}}));
}

TEST_F(GraphicsModesTest, QueryModeFailingPartWayDiscardsThatDevice) {
  auto &broken = platform.AddGraphicsDevice({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
  // Modes count from 0: 0, 1 and 2 are read, 3 fails, and the fifth is not asked for, which makes
  // four queries.
  broken.failQueryModeAt = 3;
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(broken.queries, 4u);
  EXPECT_EQ(mGopModes, nullptr);
  EXPECT_EQ(mGopModeCount, 0u);
  EXPECT_NE(mGopEvent, nullptr);
  EXPECT_EQ(QuestionOrder(), (std::vector<EFI_QUESTION_ID>{1, 3, 4}));
  EXPECT_EQ(platform.LivePoolBlocks(), 0u) << "partial list and mode information freed";
  platform.AddGraphicsDevice({{640, 480}});
  EXPECT_EQ(ModeList(), (Modes{{640, 480}}));
}

TEST_F(GraphicsModesTest, QueryModeFailingForTheLastModeStillDiscardsTheDevice) {
  auto &broken = platform.AddGraphicsDevice({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}});
  // Here four of five modes are already collected when the last fails; a list that is nearly full
  // is still dropped, and the same start goes on to the next device.
  broken.failQueryModeAt = 4;
  auto &good = platform.AddGraphicsDevice({{6, 6}, {7, 7}});
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(broken.queries, 5u);
  EXPECT_EQ(good.queries, 2u) << "every mode up to MaxMode - 1, no further";
  EXPECT_EQ(ModeList(), (Modes{{6, 6}, {7, 7}}));
}

TEST_F(GraphicsModesTest, TheListIsMaxModeLongWhateverTheDeviceHoldsBeyond) {
  // Created without being installed, so that MaxMode can be lowered before the driver sees the
  // device. Two modes of two 32-bit numbers make the 16 bytes checked below.
  auto &device = platform.AddGraphicsDevice({{640, 480}, {800, 600}, {1024, 768}}, false);
  device.mode.MaxMode = 2;
  platform.InstallGraphicsDevice(device);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(device.queries, 2u);
  EXPECT_EQ(ModeList(), (Modes{{640, 480}, {800, 600}}));
  EXPECT_EQ(platform.PoolBytes(mGopModes), 16u);
  EXPECT_EQ(OptionValues(), (std::vector<uint64_t>{0, 1}));
}

TEST_F(GraphicsModesTest, AModeListWhoseSizeWouldWrapIsRefusedBeforeAllocating) {
  // Services alone, no driver start, so the requests logged below come from CollectGraphicsModes
  // and nothing else.
  Construct();
  auto &device = platform.AddGraphicsDevice({{640, 480}}, false);
  device.mode.MaxMode = 0x1FFFFFFF;  // 0xFFFFFFF8 bytes: asked for, and refused by the pool
  EXPECT_EQ(CollectGraphicsModes(&device.protocol), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(platform.poolRequests, (std::vector<size_t>{0xFFFFFFF8u}));
  device.mode.MaxMode = 0x20000000;  // 8 times that wraps to 0
  // A different status from the one above tells the overflow check from a refusal by the pool;
  // with no list to fill, no mode is queried either.
  EXPECT_EQ(CollectGraphicsModes(&device.protocol), EFI_UNSUPPORTED);
  EXPECT_EQ(platform.poolRequests.size(), 1u);
  EXPECT_EQ(mGopModes, nullptr);
  EXPECT_EQ(mGopModeCount, 0u);
  EXPECT_EQ(device.queries, 0u);
}

TEST_F(GraphicsModesTest, OptionTextsFitFifteenCharactersAndAreCutAtTheSixteenth) {
  // Lengths 15, 16 and 21: the first fits, the second loses its final 5, and the third keeps 10
  // digits, the x and 4 more. Widths above the signed range still print as positive numbers.
  platform.AddGraphicsDevice({{123456789, 12345}, {1234567890, 12345}, {4000000000u, 4000000000u}});
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(OptionTexts(),
            (std::vector<std::string>{"123456789x12345", "1234567890x1234", "4000000000x4000"}));
}

TEST_F(GraphicsModesTest, BothDevicesBeforeTheDriverTheFirstUsableWins) {
  auto &broken = platform.AddGraphicsDevice({{1, 1}, {2, 2}});
  broken.failQueryModeAt = 0;
  platform.AddGraphicsDevice({{800, 600}});
  platform.AddGraphicsDevice({{1024, 768}});
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(ModeList(), (Modes{{800, 600}}));
}

TEST_F(GraphicsModesTest, ASecondDeviceAfterTheFormWasFilledChangesNothing) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  platform.AddGraphicsDevice(kThreeModes);
  std::vector<uint8_t> before = platform.Hii().Export(FormPackagesHandle);
  auto &late = platform.AddGraphicsDevice({{1920, 1080}});
  // The event was closed when the form was filled, so the late device is not even asked for its
  // modes.
  EXPECT_EQ(late.queries, 0u);
  EXPECT_EQ(ModeList(), kThreeModes);
  EXPECT_EQ(platform.Hii().Export(FormPackagesHandle), before);
}

TEST_F(GraphicsModesTest, DuplicateSizesGiveTwoOptionsWithTheSameText) {
  platform.AddGraphicsDevice({{800, 600}, {800, 600}});
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Duplicates are kept, since the option's value is the index of the mode in the list and
  // dropping one would shift those after it.
  EXPECT_EQ(OptionTexts(), (std::vector<std::string>{"800x600", "800x600"}));
  EXPECT_EQ(OptionValues(), (std::vector<uint64_t>{0, 1}));
}

TEST_F(GraphicsModesTest, StringsGoToEveryLanguageButXUefi) {
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // Added before the device, because the option strings are made when it arrives. The form's own
  // strings end at 10, so the three new ones get 11 to 13.
  platform.Hii().AddLanguage(FormPackagesHandle, "x-UEFI-ns");
  platform.Hii().AddLanguage(FormPackagesHandle, "fr-FR");
  platform.AddGraphicsDevice(kThreeModes);
  for (EFI_STRING_ID id = 11; id <= 13; id++) {
    EXPECT_EQ(platform.Hii().String(FormPackagesHandle, id, "en-US"),
              platform.Hii().String(FormPackagesHandle, id, "fr-FR"));
    EXPECT_EQ(platform.Hii().String(FormPackagesHandle, id, "x-UEFI-ns"), std::nullopt);
  }
  EXPECT_EQ(platform.Hii().String(FormPackagesHandle, 13, "fr-FR"), u"1024x768");
}

TEST_F(GraphicsModesTest, FailuresWhileFillingMoveOnAndLeaveTheEventArmed) {
  struct Case {
    const char *what;
    DxeService service;
    unsigned nth;  // counted from the device's arrival
  };
  const Case cases[] = {
      {"mode list allocation", DxeService::AllocatePool, 1},
      {"start handle", DxeService::AllocatePool, 2},
      {"options handle", DxeService::AllocatePool, 5},
      {"language list", DxeService::AllocatePool, 6},
      {"string", DxeService::NewString, 2},
      {"export", DxeService::ExportPackageLists, 1},
      {"update", DxeService::UpdatePackageList, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Start(), EFI_SUCCESS);
    // Armed after Start, so that calls made while starting do not count. The second NewString, for
    // instance, fails when the first mode's text has been added.
    platform.FailNth(c.service, c.nth, EFI_OUT_OF_RESOURCES);
    auto &device = platform.AddGraphicsDevice(kThreeModes);
    EXPECT_NE(mGopEvent, nullptr);
    EXPECT_EQ(mGopModes, nullptr);
    EXPECT_EQ(QuestionOrder(), (std::vector<EFI_QUESTION_ID>{1, 3, 4}));
    platform.ClearFaults();
    static constexpr EFI_GUID Gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
    // The device must go before the next round, or the next Start would find it and fill the form
    // at once.
    ASSERT_EQ(platform.Uninstall(device.handle, Gop, &device.protocol), EFI_SUCCESS);
    EXPECT_EQ(platform.UnloadImage(), EFI_SUCCESS);
    EXPECT_EQ(platform.LivePoolBlocks(), 0u);
  }
}

}  // namespace

namespace {

// Firmware whose registration keys see only instances installed after the
// registration: a device present before the driver waits for the next arrival.
class LateKeyPlatform : public DriverTest {
 protected:
  LateKeyPlatform() : DriverTest(Options()) {}
  // Static because it is called to build the base class argument, before this object's own part
  // exists.
  static fakes::DxePlatformOptions Options() {
    fakes::DxePlatformOptions o;
    o.registrationSeesExisting = false;
    return o;
  }
};

TEST_F(LateKeyPlatform, DeviceBeforeTheDriverIsNotSeenUntilAnotherArrives) {
  platform.AddGraphicsDevice({{1280, 1024}});
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_NE(mGopEvent, nullptr);
  EXPECT_EQ(mGopModes, nullptr);
  // The arrival brings in the new device alone: one mode, 800 wide, and the earlier 1280x1024 is
  // still not handed out.
  platform.AddGraphicsDevice({{800, 600}});
  ASSERT_EQ(mGopModeCount, 1u);
  EXPECT_EQ(mGopModes[0].Width, 800u);
}

}  // namespace
