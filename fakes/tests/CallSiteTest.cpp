// A failed check in a fixture helper that takes a CallSite names the line of
// the test that called it, and only within the helper.
#include <gtest/gtest-spi.h>

#include <string>

#include "fakes/CallSite.h"

namespace {

void ExpectSeven(int value, fakes::CallSite at = {}) {
  fakes::CalledFrom called(at);
  EXPECT_EQ(value, 7);
}

std::string Here(int line) { return "fakes/tests/CallSiteTest.cpp:" + std::to_string(line) + ": "; }

TEST(CallSite, AFailureInTheHelperNamesTheCallersLine) {
  EXPECT_NONFATAL_FAILURE(ExpectSeven(6), Here(__LINE__));
  const int line = __LINE__ + 1;
  EXPECT_NONFATAL_FAILURE(ExpectSeven(8), Here(line) + "the test's call of this fixture helper");
}

TEST(CallSite, TheTraceEndsWithTheHelper) {
  ExpectSeven(7);
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(&results);
    ADD_FAILURE() << "after the helper";
  }
  ASSERT_EQ(results.size(), 1);
  EXPECT_EQ(std::string(results.GetTestPartResult(0).message()).find("fixture helper"), std::string::npos);
}

}  // namespace
