// The test main's reports: a fatal signal and a test that never ends are
// reported with the test's name.
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(TestMain, CrashNamesTheTestAndTheAddress) {
  EXPECT_DEATH(*static_cast<volatile int *>(nullptr) = 1,
               "CRASHED \\] TestMain.CrashNamesTheTestAndTheAddress: SIGSEGV at address 0x00000000");
}

TEST(TestMain, WatchdogEndsATestThatNeverFinishes) {
  EXPECT_EXIT(
      {
        alarm(1);
        for (volatile int spin = 0; spin == 0;) {
        }
      },
      ::testing::ExitedWithCode(3),
      "HUNG    \\] TestMain.WatchdogEndsATestThatNeverFinishes: still running");
}

}  // namespace
