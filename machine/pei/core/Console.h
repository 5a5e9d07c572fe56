// The test bed's own output on the debug console port, its verdict, and the
// exit through QEMU's isa-debug-exit device.
#pragma once
#include "efi/Types.h"
#include "hw/DebugPorts.h"
#include "machine/pei/core/ExitStatus.h"

// Formats with the support library's print engine; "\n" leaves as CR LF.
// Quiet mode ("quiet=1" on the command line) drops these lines unformatted.
void Print(const CHAR8 *Format, ...);
// A line that stays on the console in quiet mode: one per boot and per cycle.
void PrintSummary(const CHAR8 *Format, ...);
// A line that says what failed: always written, and it ends quiet mode, so
// the rest of a failing run is shown in full. Check uses it for its FAIL line.
void PrintFailure(const CHAR8 *Format, ...);
void SetConsoleQuiet(BOOLEAN Quiet);
BOOLEAN ConsoleQuiet(void);
// Counts a failed check and prints "[pei] FAIL: <what>" when Condition is false.
BOOLEAN Check(BOOLEAN Condition, const CHAR8 *What);
UINTN FailedChecks(void);
__attribute__((noreturn)) void ExitQemu(UINT32 Value);
// "[pei] result: pass" or "fail", then the matching exit.
__attribute__((noreturn)) void FinishScenario(void);
