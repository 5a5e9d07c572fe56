// Where a test called a shared fixture's helper. A helper takes a CallSite as
// its last parameter, defaulted, so the caller's file and line land in it; a
// CalledFrom in the helper's body then adds that line to every failure inside
// (a gtest trace), so a failing check names the test's own line.
#pragma once
#include <gtest/gtest.h>

namespace fakes {

struct CallSite {
  constexpr CallSite(const char *file = __builtin_FILE(), int line = __builtin_LINE())
      : file(file), line(line) {}
  const char *file;
  int line;
};

class CalledFrom {
 public:
  explicit CalledFrom(CallSite site) : trace_(site.file, site.line, "the test's call of this fixture helper") {}

 private:
  ::testing::ScopedTrace trace_;
};

}  // namespace fakes
