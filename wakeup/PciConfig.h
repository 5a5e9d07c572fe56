// PCI configuration access through the ports 0xCF8/0xCFC, at addresses named
// by PCI_CONFIG_ADDRESS. Each access is one self-contained sequence with
// interrupts off that puts the address port back.
#pragma once
#include "efi/Types.h"
#include "hw/PciConfigAccess.h"

UINT8 PciRead8(UINTN Address);
UINT16 PciRead16(UINTN Address);
// New value = (old AND AndMask) OR OrValue, read and written in one sequence.
UINT8 PciAndThenOr8(UINTN Address, UINT8 AndMask, UINT8 OrValue);
UINT32 PciAndThenOr32(UINTN Address, UINT32 AndMask, UINT32 OrValue);
