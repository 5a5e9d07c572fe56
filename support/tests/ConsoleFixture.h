// Shared by the support tests: a fixture with a fresh processor double and an
// unprobed console, and the exact text of an assertion report line.
#pragma once
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <string>

// The double brings standard headers, which may define NULL as __null: the
// firmware headers come after it so that NULL reads "((void *) 0)".
#include "fakes/CallSite.h"
#include "fakes/ProcessorDouble.h"
#include "support/Debug.h"

namespace supporttest {

// Every test starts with a present console (probe reads 0xE9), no SEV, and a
// port that has not been probed yet.
class ConsoleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mDebugPort = {};
    cpu.cpuid[1] = {};
  }
  fakes::ProcessorDouble cpu;
};

// "ASSERT <file>(<line>): <text>" as it reaches the port, CR LF included.
inline std::string ReportLine(const std::string &file, unsigned long long line,
                              const std::string &text) {
  return "ASSERT " + file + "(" + std::to_string(line) + "): " + text + "\r\n";
}

// The 1-based line of a repository file that holds Snippet: the only such
// line, or with After the first one below the line that holds After.
inline unsigned SourceLine(const std::string &file, const std::string &snippet,
                           const std::string &after = "", fakes::CallSite at = {}) {
  fakes::CalledFrom called(at);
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
                            const std::string &text, const std::string &after = "",
                            fakes::CallSite at = {}) {
  return ReportLine(file, SourceLine(file, snippet, after, at), text);
}

// Two pages, the second inaccessible: a text placed to end on the last byte of
// the first one shows any read past its terminator into the next page.
class GuardedPage {
 public:
  explicit GuardedPage(fakes::CallSite at = {}) {
    fakes::CalledFrom called(at);
    base_ = static_cast<char *>(
        mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base_, MAP_FAILED);
    EXPECT_EQ(mprotect(base_ + kPage, kPage, PROT_NONE), 0);
  }
  ~GuardedPage() { munmap(base_, 2 * kPage); }
  // Text of Length characters ending just before the inaccessible page.
  const char *TextAtEnd(size_t length, char fill) {
    char *text = base_ + kPage - 1 - length;
    memset(text, fill, length);
    text[length] = '\0';
    return text;
  }

 private:
  static constexpr size_t kPage = 4096;
  char *base_;
};

}  // namespace supporttest
