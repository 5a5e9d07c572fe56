// The test bed's own output on the debug console port, its verdict, and the
// exit through QEMU's isa-debug-exit device.
#pragma once
#include "efi/Types.h"

#define TESTBED_CONSOLE_PORT 0x402
#define TESTBED_EXIT_PORT 0xF4
// QEMU exits with (Value << 1) | 1.
#define TESTBED_EXIT_PASS 0x10        // status 33
#define TESTBED_EXIT_FAIL 0x11        // status 35
#define TESTBED_EXIT_EXCEPTION 0x12   // status 37
#define TESTBED_EXIT_WAKE32 0x32      // status 101: 32-bit waking vector reached
#define TESTBED_EXIT_WAKE16 0x16      // status 45: 16-bit waking vector reached

// Formats with the support library's print engine; "\n" leaves as CR LF.
void Print(const CHAR8 *Format, ...);
// Counts a failed check and prints "[pei] FAIL: <what>" when Condition is false.
BOOLEAN Check(BOOLEAN Condition, const CHAR8 *What);
UINTN FailedChecks(void);
__attribute__((noreturn)) void ExitQemu(UINT32 Value);
// "[pei] result: pass" or "fail", then the matching exit.
__attribute__((noreturn)) void FinishScenario(void);
