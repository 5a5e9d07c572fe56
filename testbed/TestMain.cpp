// main() of every host test program: GoogleTest with the crash report and the
// watchdog of testbed/CrashReport.h, told which test is running.
#include <gtest/gtest.h>

#include <string>

#include "testbed/CrashReport.h"

namespace {

class RunningTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &test) override {
    testbed::SetRunning((std::string(test.test_suite_name()) + "." + test.name()).c_str());
    testbed::ArmWatchdog();
  }
  void OnTestEnd(const ::testing::TestInfo &) override {
    testbed::DisarmWatchdog();
    testbed::SetRunning("");
  }
};

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new RunningTest);
  testbed::InstallCrashReport();
  return RUN_ALL_TESTS();
}
