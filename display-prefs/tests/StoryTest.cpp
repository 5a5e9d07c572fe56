// The life of a user's preference on the fake platform, driven through the
// form browser model: first boot, a graphics device, a commit or a discard,
// and the next boot.
#include "DriverFixture.h"
#include "display-prefs/FormPackages.h"

namespace {

using Write = fakes::FakeDxePcd::Write;

// The variable store is the one thing a test carries across Reboot. Graphics devices go too, so a
// test that wants one at the next boot adds it again.
class StoryTest : public DriverTest {
 protected:
  // A reboot: the driver goes, the variable store stays.
  void Reboot() {
    ASSERT_EQ(platform.UnloadImage(), EFI_SUCCESS);
    // Checked straight after the unload, so a pool block the driver did not give back fails here
    // and not in the next boot.
    ASSERT_EQ(platform.LivePoolBlocks(), 0u);
    ResetDriverState();
    // Emptied so that the expectations after the next Start see that boot's writes alone.
    platform.Pcd().writes.clear();
    for (auto &device : platform.GraphicsDevices()) {
      static constexpr EFI_GUID Gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
      platform.Uninstall(device->handle, Gop, &device->protocol);
    }
  }
};

TEST_F(StoryTest, FirstBootCommitAndNextBoot) {
  // First boot, nothing stored: no PCD write, the form without the question.
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_TRUE(platform.Pcd().writes.empty());
  fakes::FormBrowser browser(platform);
  ASSERT_EQ(browser.Open(PlatformConfigGuid), EFI_SUCCESS);
  EXPECT_EQ(browser.Question(QUESTION_NEXT_MODE), nullptr);
  EXPECT_EQ(browser.TextValue(QUESTION_CURRENT_TEXT), u"Unset");

  // A graphics device arrives: the question appears with three options.
  platform.AddGraphicsDevice(kThreeModes);
  // The browser parses the forms package inside Open and keeps its own copy, so the new question
  // shows only after opening again.
  ASSERT_EQ(browser.Open(PlatformConfigGuid), EFI_SUCCESS);
  const fakes::BrowserQuestion *next = browser.Question(QUESTION_NEXT_MODE);
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(next->options.size(), 3u);
  EXPECT_EQ(browser.TextValue(QUESTION_CURRENT_TEXT), u"Unset");
  // NumericValue also returns 0 for a question that does not exist, so the null check above is
  // what gives this zero a meaning.
  EXPECT_EQ(browser.NumericValue(QUESTION_NEXT_MODE), 0u);

  // The user picks 1024x768 and commits.
  ASSERT_EQ(browser.Select(QUESTION_NEXT_MODE, 2), EFI_SUCCESS);
  EXPECT_EQ(browser.Press(QUESTION_COMMIT), EFI_SUCCESS);
  // Select calls nothing in the driver. Both entries come from the one Press: CHANGING first, then
  // CHANGED, whose request decides what happens.
  ASSERT_EQ(browser.callbacks.size(), 2u);
  EXPECT_EQ(browser.callbacks[0].status, EFI_UNSUPPORTED) << "CHANGING is not handled";
  EXPECT_EQ(browser.callbacks[1].request, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT);
  EXPECT_EQ(browser.submits, 1u);
  // Progress at the terminating null, an index equal to the string's length, means that the driver
  // took the whole configuration.
  EXPECT_EQ(browser.routeProgress, (long)browser.lastConfiguration.size());
  ASSERT_TRUE(StoredConfig());
  EXPECT_EQ(StoredConfig()->data, Bytes32({1024, 768}));
  EXPECT_EQ(StoredConfig()->attributes, 7u);
  EXPECT_TRUE(platform.Pcd().writes.empty()) << "takes effect at the next boot only";

  // Next boot: the PCD entries, and the form shows the stored choice.
  Reboot();
  platform.AddGraphicsDevice(kThreeModes);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // The vectors compare by order as well as by content, so the same writes in another order would
  // fail.
  EXPECT_EQ(platform.Pcd().writes,
            (std::vector<Write>{{40, 32, 1024}, {41, 32, 768}, {49, 8, 1}}));
  // A new browser starts with no callbacks and zero counters, and its Open looks up the protocol
  // of the driver just started.
  fakes::FormBrowser again(platform);
  ASSERT_EQ(again.Open(PlatformConfigGuid), EFI_SUCCESS);
  EXPECT_EQ(again.TextValue(QUESTION_CURRENT_TEXT), u"1024x768");
  EXPECT_EQ(again.NumericValue(QUESTION_NEXT_MODE), 2u);
}

TEST_F(StoryTest, DiscardWritesNothing) {
  platform.AddGraphicsDevice(kThreeModes);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  fakes::FormBrowser browser(platform);
  ASSERT_EQ(browser.Open(PlatformConfigGuid), EFI_SUCCESS);
  ASSERT_EQ(browser.Select(QUESTION_NEXT_MODE, 2), EFI_SUCCESS);
  EXPECT_EQ(browser.Press(QUESTION_DISCARD), EFI_SUCCESS);
  EXPECT_EQ(browser.discards, 1u);
  EXPECT_EQ(browser.submits, 0u);
  EXPECT_FALSE(StoredConfig());
  // Stronger than the check before it: an attempt to set the variable that failed would leave
  // nothing stored but would still be counted here.
  EXPECT_TRUE(platform.setVariableCalls.empty());
  Reboot();
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_TRUE(platform.Pcd().writes.empty());
}

TEST_F(StoryTest, TheSetupScreenAsAPersonSeesIt) {
  StoreConfig(Bytes32({800, 600}));
  ASSERT_EQ(Start(), EFI_SUCCESS);
  // The device comes after Start here, the reverse of the other tests with a stored record, so the
  // options must be built on its arrival.
  platform.AddGraphicsDevice(kThreeModes);
  fakes::FormBrowser browser(platform);
  ASSERT_EQ(browser.Open(PlatformConfigGuid), EFI_SUCCESS);
  EXPECT_EQ(browser.Render(),
            "+-- Setup menu ----------------------------------------------------\n"
            "|  TALO Platform Configuration\n"
            "|      Change various TALO platform settings.\n"
            "+-- TALO Settings -------------------------------------------------\n"
            "|  Preferred Resolution at Next Boot .......... 800x600   (read-only)\n"
            "|  Change Preferred Resolution for Next Boot\n"
            "|      ( ) 640x480\n"
            "|      (*) 800x600\n"
            "|      ( ) 1024x768\n"
            "|  > Commit Changes and Exit\n"
            "|  > Discard Changes and Exit\n"
            "+------------------------------------------------------------------\n");
}

// A stored 0x0 matches none of the modes. The record is still written to the PCDs unchanged and
// shown as text, while the one-of falls back to 0, the value it also has when nothing is stored.
TEST_F(StoryTest, AnOsWrittenAbsurdRecordIsShownAndApplied) {
  StoreConfig(Bytes32({0, 0}));
  platform.AddGraphicsDevice(kThreeModes);
  ASSERT_EQ(Start(), EFI_SUCCESS);
  EXPECT_EQ(platform.Pcd().writes, (std::vector<Write>{{40, 32, 0}, {41, 32, 0}, {49, 8, 1}}));
  fakes::FormBrowser browser(platform);
  ASSERT_EQ(browser.Open(PlatformConfigGuid), EFI_SUCCESS);
  EXPECT_EQ(browser.TextValue(QUESTION_CURRENT_TEXT), u"0x0");
  EXPECT_EQ(browser.NumericValue(QUESTION_NEXT_MODE), 0u);
}

}  // namespace
