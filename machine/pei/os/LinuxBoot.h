// The test bed as a Linux boot loader: the x86 boot protocol's 32-bit entry
// with boot_params (setup header, E820 map, command line, initramfs, RSDP).
#pragma once
#include "machine/pei/core/Multiboot.h"

// E820 address range types.
#define E820_RAM 1
#define E820_RESERVED 2

struct E820Range {
  UINT64 Base;
  UINT64 Length;
  UINT32 Type;
};

// Where the pieces go; everything the test bed keeps lies in Reserved.
struct LinuxLayout {
  UINTN KernelLoad;       // the protected-mode part (a multiple of kernel_alignment)
  UINTN InitrdLoad;
  UINTN BootParams;       // the zero page
  UINTN CommandLine;
  const E820Range *Reserved;
  UINTN ReservedCount;
  E820Range Smram;        // reserved too when Length is not 0: q35's TSEG, above every other range
};

#define LINUX_MAX_E820 128

struct LinuxKernel {
  UINT8 Header[0x80];     // the setup header from 0x1F1 (it ends at 0x202 + the byte at 0x201)
  UINTN HeaderLength;
  UINTN Initrd;           // copy at LinuxLayout.InitrdLoad
  UINTN InitrdSize;
  E820Range Map[LINUX_MAX_E820];
  UINTN MapCount;
};

// The BIOS's memory map (multiboot mmap) with every Reserved range carved out
// of its RAM ranges; FALSE when it does not fit or there is no map.
BOOLEAN BuildE820Map(const MultibootInfo *Info, const E820Range *Reserved, UINTN ReservedCount,
                     E820Range *Map, UINTN *Count);
// Finds the kernel and the initramfs among the multiboot modules, checks the
// setup header, copies the protected-mode part and the initramfs to their
// places and builds the E820 map. Runs before anything else writes to memory:
// the modules and the boot loader's memory map may lie where the HOB list and
// the resume records go.
BOOLEAN LoadLinux(const MultibootInfo *Info, const LinuxLayout &Layout, const CHAR8 *KernelName,
                  const CHAR8 *InitrdName, LinuxKernel *Kernel);
// Fills boot_params and enters the kernel at its 32-bit entry point.
__attribute__((noreturn)) void StartLinux(const LinuxLayout &Layout, const LinuxKernel &Kernel,
                                          const CHAR8 *CommandLine, UINT64 RsdpAddress);
