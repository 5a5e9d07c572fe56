// Multiboot (version 1) boot information, as the boot loader (QEMU) passes it.
#pragma once
#include "efi/Types.h"

#define MULTIBOOT_HEADER_MAGIC 0x1BADB002u
#define MULTIBOOT_BOOTLOADER_MAGIC 0x2BADB002u
// Header flags: modules page-aligned, memory information wanted.
#define MULTIBOOT_PAGE_ALIGN 0x00000001u
#define MULTIBOOT_MEMORY_INFO 0x00000002u

// Info flags.
#define MULTIBOOT_INFO_CMDLINE 0x00000004u
#define MULTIBOOT_INFO_MODS 0x00000008u
#define MULTIBOOT_INFO_MEM_MAP 0x00000040u

struct MultibootInfo {
  UINT32 Flags;
  UINT32 MemLower;
  UINT32 MemUpper;
  UINT32 BootDevice;
  UINT32 CmdLine;
  UINT32 ModsCount;
  UINT32 ModsAddr;
  UINT32 Syms[4];
  UINT32 MmapLength;
  UINT32 MmapAddr;
};
static_assert(__builtin_offsetof(MultibootInfo, CmdLine) == 16, "cmdline");
static_assert(__builtin_offsetof(MultibootInfo, ModsAddr) == 24, "mods_addr");
static_assert(__builtin_offsetof(MultibootInfo, MmapAddr) == 48, "mmap_addr");

struct MultibootModule {
  UINT32 ModStart;
  UINT32 ModEnd;
  UINT32 String;
  UINT32 Reserved;
};
static_assert(sizeof(MultibootModule) == 16, "module entry");
