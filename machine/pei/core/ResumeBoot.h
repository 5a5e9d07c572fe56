// The resume boot, as the platform runs it after a wake: a fresh Foundation
// whose PHIT HOB says boot mode S3 resume, the three images loaded again from
// the kept multiboot module files (as from flash) and dispatched, then
// S3RestoreConfig2 called as the DXE IPL calls it.
#pragma once
#include "efi/Types.h"

// BeforeWakeup runs right before Wakeup starts, BeforeRestore right before
// the call of S3RestoreConfig2 (either may be null). Does not return: the
// resume ends at an OS waking vector, in a halt, or in the scenario's verdict.
__attribute__((noreturn)) void RunResumeBoot(void (*BeforeWakeup)(void), void (*BeforeRestore)(void));
// "[pei] calling S3RestoreConfig2 as the DXE IPL does" and the call through the
// installed PPI; returns only if the PPI is missing or the call came back.
void CallS3RestoreConfig2(void);
// The resume boot's line in quiet mode, printed once the OS side has checked
// the cycle: its verdict, and the wake's steps in time stamp counter ticks
// (re-entry stub, resume boot, S3RestoreConfig2 up to the executor, the
// executor, Wakeup after it up to the OS vector, the OS side's checks after
// its line) and the counter now.
void PrintWakeSteps(UINT32 Cycle, UINT32 Cycles, UINT32 VectorBits);
