// PCI configuration mechanism #1: the address port 0xCF8 selects a dword of a
// function's configuration space, the data window 0xCFC-0xCFF carries it.
// A register is named by bus, device, function and offset in one notation:
// PCI_CONFIG_ADDRESS(Bus, Device, Function, Register).
#pragma once
#include "efi/Types.h"

#define PCI_CONFIG_ADDRESS_PORT 0xCF8
#define   PCI_CONFIG_ENABLE 0x80000000u        // the data window reaches configuration space
#define   PCI_CONFIG_PORT_FUNCTION 0x00FFFF00u // bus 23:16, device 15:11, function 10:8
#define   PCI_CONFIG_PORT_DWORD 0xFCu          // register bits 7:2
#define PCI_CONFIG_DATA_PORT 0xCFC             // + (Register & 3) for a narrower access

// Bus << 20 | Device << 15 | Function << 12 | Register.
#define PCI_CONFIG_ADDRESS(Bus, Device, Function, Register) \
  (((Bus) << 20) | ((Device) << 15) | ((Function) << 12) | (Register))

// The address port value that selects the dword holding Address.
constexpr UINT32 PciConfigAddressPortValue(UINTN Address) {
  return PCI_CONFIG_ENABLE | ((Address >> 4) & PCI_CONFIG_PORT_FUNCTION) | (Address & PCI_CONFIG_PORT_DWORD);
}
// The data port of an access at Address.
constexpr UINT16 PciConfigDataPort(UINTN Address) { return (UINT16)(PCI_CONFIG_DATA_PORT + (Address & 3)); }
// The dword an address port value selects, as PCI_CONFIG_ADDRESS names it.
constexpr UINTN PciConfigSelectedDword(UINT32 AddressPortValue) {
  return ((AddressPortValue & PCI_CONFIG_PORT_FUNCTION) << 4) | (AddressPortValue & PCI_CONFIG_PORT_DWORD);
}

static_assert(PCI_CONFIG_ADDRESS(0, 0x1F, 0, 0x44) == 0xF8044, "00:1F.0 offset 0x44");
static_assert(PciConfigAddressPortValue(PCI_CONFIG_ADDRESS(0xFF, 0x1F, 7, 0xFF)) == 0x80FFFFFCu,
              "bus, device, function and the dword in the address port");
static_assert(PciConfigSelectedDword(0x80FFFFFCu) == PCI_CONFIG_ADDRESS(0xFF, 0x1F, 7, 0xFC),
              "the address port read back as a register");

// The standard configuration header.
#define PCI_VENDOR_ID_OFFSET 0x00
#define PCI_DEVICE_ID_OFFSET 0x02
