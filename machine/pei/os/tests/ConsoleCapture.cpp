// Print and the exits of the test bed's console, recorded instead of sent to
// port 0x402 (the code under test never exits in these tests).
#include "machine/pei/os/tests/ConsoleCapture.h"

#include <stdexcept>

#include "machine/pei/core/Console.h"
#include "support/Print.h"

namespace machine_test {
std::string &Printed() {
  static std::string Text;
  return Text;
}
}  // namespace machine_test

namespace {
void Record(const CHAR8 *Format, VA_LIST Arguments) {
  CHAR8 Line[512];
  UINTN Length = FormatIntoBuffer(Line, sizeof(Line), 0, Format, Arguments);
  machine_test::Printed().append(Line, Length);
}
}  // namespace

void Print(const CHAR8 *Format, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  Record(Format, Arguments);
  VA_END(Arguments);
}

void PrintSummary(const CHAR8 *Format, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  Record(Format, Arguments);
  VA_END(Arguments);
}

void PrintFailure(const CHAR8 *Format, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  Record(Format, Arguments);
  VA_END(Arguments);
}

BOOLEAN Check(BOOLEAN Condition, const CHAR8 *What) {
  if (!Condition) machine_test::Printed() += std::string("[pei] FAIL: ") + What + "\n";
  return Condition;
}

void ExitQemu(UINT32 Value) { throw std::runtime_error("ExitQemu " + std::to_string(Value)); }
