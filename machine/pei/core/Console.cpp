// Console output, checks and the exit port.
#include "machine/pei/core/Console.h"

#include "support/Debug.h"
#include "support/Print.h"
#include "support/Processor.h"

namespace {
// Formats each message into a stack buffer, writes it to the debug console port, and turns the
// count of failed checks into the exit value. mQuiet silences Print alone, and a failure clears
// it. Checks add up in mFailedChecks until FinishScenario reads the count and ends the run.
constexpr UINTN LineSize = 512;
UINTN mFailedChecks;
BOOLEAN mQuiet;

void Write(const CHAR8 *Format, VA_LIST Arguments) {
  CHAR8 Line[LineSize];
  UINTN Length = FormatIntoBuffer(Line, sizeof(Line), 0, Format, Arguments);
  PortWriteString8(DEBUG_CONSOLE_PORT, Line, Length);
}
}  // namespace

void Print(const CHAR8 *Format, ...) {
  // Quiet: not even formatted, so the line costs the run nothing.
  if (mQuiet) return;
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  Write(Format, Arguments);
  VA_END(Arguments);
}

void PrintSummary(const CHAR8 *Format, ...) {
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  Write(Format, Arguments);
  VA_END(Arguments);
}

void PrintFailure(const CHAR8 *Format, ...) {
  // Quiet mode stays off until SetConsoleQuiet is called again.
  mQuiet = FALSE;
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  Write(Format, Arguments);
  VA_END(Arguments);
}

void SetConsoleQuiet(BOOLEAN Quiet) { mQuiet = Quiet; }

BOOLEAN ConsoleQuiet(void) { return mQuiet; }

BOOLEAN Check(BOOLEAN Condition, const CHAR8 *What) {
  if (!Condition) {
    mFailedChecks++;
    PrintFailure("[pei] FAIL: %a\n", What);
  }
  // A failed check does not end the run; the result lets the caller skip steps that depend on it.
  return Condition;
}

UINTN FailedChecks(void) { return mFailedChecks; }

void ExitQemu(UINT32 Value) {
  PortWrite32(DEBUG_EXIT_PORT, Value);
  // Keeps the noreturn promise if the port write does not end the machine.
  CpuHaltForever();
}

void FinishScenario(void) {
  if (mFailedChecks == 0) {
    // PrintSummary, because Print would drop the verdict in quiet mode.
    PrintSummary("[pei] result: pass\n");
    ExitQemu(TESTBED_EXIT_PASS);
  }
  PrintFailure("[pei] result: fail (%d checks)\n", mFailedChecks);
  ExitQemu(TESTBED_EXIT_FAIL);
}

// The support library's print engine reports its own assertions here.
extern "C" void AssertionFailed(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  PrintFailure("[pei] test bed assertion %a(%d): %a\n", FileName, LineNumber, Description);
  ExitQemu(TESTBED_EXIT_FAIL);
}
