// What the test bed keeps of the multiboot information for the boots after a
// wake: the boot loader's structures lie in memory the BIOS may reuse, so the
// first boot copies the command line, the module list and the memory map into
// the test bed's own memory, with a checksum of each module file.
#pragma once
#include "machine/pei/core/Multiboot.h"

#define BOOT_INFO_MAX_MODULES 8
#define BOOT_INFO_MMAP_SIZE 768

// Copies Info; FALSE (after printing why) when it has more modules or a
// longer memory map than kept.
BOOLEAN SaveBootInfo(const MultibootInfo *Info);
// The kept copy, laid out as multiboot information.
const MultibootInfo *SavedBootInfo(void);
// TRUE when every module file still has the checksum it had at the first boot.
BOOLEAN BootModulesUntouched(void);
// The decimal value of "Key" (e.g. "cycles=") on the kept command line, or Default.
UINT32 CommandLineNumber(const CHAR8 *Key, UINT32 Default);
