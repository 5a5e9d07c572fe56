// Console output, checks and the exit port.
#include "machine/pei/core/Console.h"

#include "support/Debug.h"
#include "support/Print.h"
#include "support/Processor.h"

namespace {
constexpr UINTN LineSize = 512;
UINTN mFailedChecks;
}  // namespace

void Print(const CHAR8 *Format, ...) {
  CHAR8 Line[LineSize];
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  UINTN Length = FormatIntoBuffer(Line, sizeof(Line), 0, Format, Arguments);
  VA_END(Arguments);
  PortWriteString8(DEBUG_CONSOLE_PORT, Line, Length);
}

BOOLEAN Check(BOOLEAN Condition, const CHAR8 *What) {
  if (!Condition) {
    mFailedChecks++;
    Print("[pei] FAIL: %a\n", What);
  }
  return Condition;
}

UINTN FailedChecks(void) { return mFailedChecks; }

void ExitQemu(UINT32 Value) {
  PortWrite32(DEBUG_EXIT_PORT, Value);
  CpuHaltForever();
}

void FinishScenario(void) {
  if (mFailedChecks == 0) {
    Print("[pei] result: pass\n");
    ExitQemu(TESTBED_EXIT_PASS);
  }
  Print("[pei] result: fail (%d checks)\n", mFailedChecks);
  ExitQemu(TESTBED_EXIT_FAIL);
}

// The support library's print engine reports its own assertions here.
extern "C" void AssertionFailed(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  Print("[pei] test bed assertion %a(%d): %a\n", FileName, LineNumber, Description);
  ExitQemu(TESTBED_EXIT_FAIL);
}
