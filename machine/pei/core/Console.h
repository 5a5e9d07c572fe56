// The test bed's own output on the debug console port, its verdict, and the
// exit through QEMU's isa-debug-exit device.
#pragma once
#include "efi/Types.h"
#include "hw/DebugPorts.h"
#include "machine/pei/core/ExitStatus.h"

// Formats with the support library's print engine; "\n" leaves as CR LF.
void Print(const CHAR8 *Format, ...);
// Counts a failed check and prints "[pei] FAIL: <what>" when Condition is false.
BOOLEAN Check(BOOLEAN Condition, const CHAR8 *What);
UINTN FailedChecks(void);
__attribute__((noreturn)) void ExitQemu(UINT32 Value);
// "[pei] result: pass" or "fail", then the matching exit.
__attribute__((noreturn)) void FinishScenario(void);
