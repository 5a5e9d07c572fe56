// PCI configuration access through the ports 0xCF8/0xCFC. Addresses are
// Bus << 20 | Device << 15 | Function << 12 | Register. Each access is one
// self-contained sequence with interrupts off that puts the address port back.
#pragma once
#include "efi/Types.h"

#define PCI_CONFIG_ADDRESS(Bus, Device, Function, Register) \
  (((Bus) << 20) | ((Device) << 15) | ((Function) << 12) | (Register))

#define PCI_CONFIG_ADDRESS_PORT 0xCF8
#define PCI_CONFIG_DATA_PORT 0xCFC
#define PCI_CONFIG_ENABLE 0x80000000u

UINT8 PciRead8(UINTN Address);
UINT16 PciRead16(UINTN Address);
// New value = (old AND AndMask) OR OrValue, read and written in one sequence.
UINT8 PciAndThenOr8(UINTN Address, UINT8 AndMask, UINT8 OrValue);
UINT32 PciAndThenOr32(UINTN Address, UINT32 AndMask, UINT32 OrValue);
