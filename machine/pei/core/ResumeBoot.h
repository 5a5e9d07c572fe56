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
