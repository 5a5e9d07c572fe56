// The ACPI PM block of QEMU's two chipsets, told apart by the host bridge:
// where its base and decoding switch live, and where Wakeup puts it.
#pragma once
#include "efi/Types.h"
#include "hw/AcpiPmBlock.h"

struct PmBlock {
  UINT16 HostBridgeId;
  UINTN BaseRegister;       // PCI_CONFIG_ADDRESS of the PM base register
  UINT32 BaseBits;          // bits of BaseRegister that hold the I/O base
  UINT16 Base;              // where Wakeup puts the block
  UINTN ControlRegister;    // PCI_CONFIG_ADDRESS of the decoding switch
  UINT8 EnableBit;          // decoding of the block on
  UINT16 AlternateBase;     // a free place for a second start
};

// The block of this machine's host bridge (printing its device ID), or null.
const PmBlock *FindPmBlock(void);
UINT32 PmBaseRegister(const PmBlock &Block);
UINT8 PmControlRegister(const PmBlock &Block);
// The I/O base the base register holds now.
UINT16 PmBase(const PmBlock &Block);
BOOLEAN PmDecoding(const PmBlock &Block);
// "[pei] <When>: PM base register 0x........, ACPI control 0x.."
void PrintPmBlock(const PmBlock &Block, const CHAR8 *When);
// Decoding off and the base bits cleared, as after a reset.
void SwitchPmBlockOff(const PmBlock &Block);
// TRUE when the timer at Base + 8 moves forward within a bounded number of reads.
BOOLEAN PmTimerCounts(UINT16 Base);
