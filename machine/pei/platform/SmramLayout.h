// Where the test bed's SMM lives on each machine: the SMRAM regions the MM
// access PPI describes, every processor's SMBASE, SMM's data, and the SMRAM
// register that guards them.
#pragma once
#include "efi/Types.h"
#include "machine/pei/platform/ResumeRecords.h"

#define SMRAM_MAX_PROCESSORS 4

// The upper half of ASEG, which the BIOS's SMM (SMBASE 0xA0000: its stack,
// entry and state save area in 0xA0000-0xAFFFF) leaves alone. On both
// machines it holds SmmS3Record, the SMM S3 stand-ins' code and their stack.
#define SMRAM_ASEG_PART 0x000B0000u
#define SMRAM_ASEG_PART_SIZE 0x00010000u
#define SMM_S3_RECORD_ADDRESS SMRAM_ASEG_PART
#define SMM_S3_STACK_BASE 0x000B4000u
#define SMM_S3_STACK_SIZE 0x2000u

// Region states of EFI_SMRAM_DESCRIPTOR.
#define EFI_SMRAM_OPEN 0x00000001u
#define EFI_SMRAM_CLOSED 0x00000002u
#define EFI_SMRAM_LOCKED 0x00000004u

struct SmramLayout {
  UINT16 HostBridgeId;
  UINTN SmramRegister;       // PCI_CONFIG_ADDRESS of the host bridge's SMRAM register
  BOOLEAN HasTseg;
  BOOLEAN LockEnforced;      // QEMU 7.2: q35 keeps D_OPEN clear under D_LCK; i440FX does not
  UINTN HandlerData;         // SMM's own data (SmramData)
  UINTN RegionCount;
  EFI_SMRAM_DESCRIPTOR Regions[2];
};

// The machine's layout (q35's TSEG lies just below the top of low memory,
// from QEMU's RAM size), or null on another host bridge or too much RAM.
const SmramLayout *FindSmramLayout(void);
// Processor Index's SMBASE: its SMI entry is at SMBASE + 0x8000, its state
// save area at SMBASE + 0xFE00.
UINTN SmbaseOf(const SmramLayout &Layout, UINTN Index);
UINT8 ReadSmram(const SmramLayout &Layout);
void WriteSmram(const SmramLayout &Layout, UINT8 Value);
UINT8 ReadEsmramc(void);
void WriteEsmramc(UINT8 Value);
// "[smm] <What>: SMRAM register 0x.." (and ", ESMRAMC 0x.." on q35).
void PrintSmram(const SmramLayout &Layout, const CHAR8 *What);
// The processors QEMU's firmware configuration device reports.
UINT32 ProcessorCount(void);
