// main() of every host test program: GoogleTest with the crash report and the
// watchdog of fakes/CrashReport.h, told which test is running.
#include <gtest/gtest.h>

#include <string>

#include "fakes/CrashReport.h"

namespace {

class RunningTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &test) override {
    fakes::SetRunning((std::string(test.test_suite_name()) + "." + test.name()).c_str());
    fakes::ArmWatchdog();
  }
  void OnTestEnd(const ::testing::TestInfo &) override {
    fakes::DisarmWatchdog();
    fakes::SetRunning("");
  }
};

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new RunningTest);
  fakes::InstallCrashReport();
  return RUN_ALL_TESTS();
}
