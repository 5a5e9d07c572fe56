// Whether the console ends with the report line of an assertion on Text:
// "ASSERT <file>(<line>): <text>" and CR LF.
#pragma once
#include <string>

namespace fuzz {

inline bool EndsWithReport(const std::string &console, const std::string &text) {
  const std::string tail = "): " + text + "\r\n";
  if (console.size() <= tail.size() || console.compare(console.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const size_t previous = console.rfind('\n', console.size() - tail.size());
  const size_t line = previous == std::string::npos ? 0 : previous + 1;
  return console.compare(line, 7, "ASSERT ") == 0;
}

}  // namespace fuzz
