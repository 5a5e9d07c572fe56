// Shared by the support tests: a fixture with a fresh processor double and an
// unprobed console, and the exact text of an assertion report line.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/Debug.h"
#include "testbed/ProcessorDouble.h"

namespace supporttest {

// Every test starts with a present console (probe reads 0xE9), no SEV, and a
// port that has not been probed yet.
class ConsoleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mDebugPort = {};
    cpu.cpuid[1] = {};
  }
  testbed::ProcessorDouble cpu;
};

// "ASSERT <file>(<line>): <text>" as it reaches the port, CR LF included.
inline std::string ReportLine(const std::string &file, unsigned long long line,
                              const std::string &text) {
  return "ASSERT " + file + "(" + std::to_string(line) + "): " + text + "\r\n";
}

// The 1-based line of a repository file that holds Snippet: the only such
// line, or with After the first one below the line that holds After.
inline unsigned SourceLine(const std::string &file, const std::string &snippet,
                           const std::string &after = "") {
  std::ifstream in(std::string(TALO_REPO_ROOT) + "/" + file);
  EXPECT_TRUE(in.good()) << file;
  std::string text;
  unsigned number = 0, found = 0, hits = 0;
  bool searching = after.empty();
  while (std::getline(in, text)) {
    ++number;
    if (!searching) {
      searching = text.find(after) != std::string::npos;
    } else if (text.find(snippet) != std::string::npos) {
      if (hits++ == 0) found = number;
      if (!after.empty()) break;
    }
  }
  EXPECT_EQ(hits, 1u) << snippet << " in " << file;
  return found;
}

// The report of the ASSERT in File whose source line holds Snippet.
inline std::string ReportOf(const std::string &file, const std::string &snippet,
                            const std::string &text, const std::string &after = "") {
  return ReportLine(file, SourceLine(file, snippet, after), text);
}

}  // namespace supporttest
