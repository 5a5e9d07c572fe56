// PCI configuration access through the 0xCF8/0xCFC port pair, at addresses
// named by PCI_CONFIG_ADDRESS (the notation Wakeup and the fakes use).
#pragma once
#include "efi/Types.h"
#include "hw/PciConfigAccess.h"

UINT8 PciRead8(UINTN Address);
UINT16 PciRead16(UINTN Address);
UINT32 PciRead32(UINTN Address);
void PciWrite8(UINTN Address, UINT8 Value);
void PciWrite32(UINTN Address, UINT32 Value);
