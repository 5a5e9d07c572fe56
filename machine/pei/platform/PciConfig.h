// PCI configuration access through the 0xCF8/0xCFC port pair (mechanism #1).
#pragma once
#include "efi/Types.h"

#define PCI_CONFIG_ADDRESS_PORT 0xCF8
#define PCI_CONFIG_DATA_PORT 0xCFC
#define PCI_CONFIG_ENABLE 0x80000000u

// A function as Bus << 16 | Device << 11 | Function << 8: its address-port bits.
constexpr UINT32 PciFunction(UINT32 Bus, UINT32 Device, UINT32 Function) {
  return (Bus << 16) | (Device << 11) | (Function << 8);
}

UINT8 PciRead8(UINT32 Function, UINT8 Register);
UINT16 PciRead16(UINT32 Function, UINT8 Register);
UINT32 PciRead32(UINT32 Function, UINT8 Register);
void PciWrite8(UINT32 Function, UINT8 Register, UINT8 Value);
void PciWrite32(UINT32 Function, UINT8 Register, UINT32 Value);
