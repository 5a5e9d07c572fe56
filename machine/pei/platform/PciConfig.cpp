// Interrupts stay off for the whole test bed, so an access is the address
// write followed by one data access of the register's width.
#include "machine/pei/platform/PciConfig.h"

#include "support/Processor.h"

namespace {
UINT16 Select(UINTN Address) {
  PortWrite32(PCI_CONFIG_ADDRESS_PORT, PciConfigAddressPortValue(Address));
  return PciConfigDataPort(Address);
}
}  // namespace

UINT8 PciRead8(UINTN Address) { return PortRead8(Select(Address)); }
UINT16 PciRead16(UINTN Address) { return PortRead16(Select(Address)); }
UINT32 PciRead32(UINTN Address) { return PortRead32(Select(Address)); }
void PciWrite8(UINTN Address, UINT8 Value) { PortWrite8(Select(Address), Value); }
void PciWrite32(UINTN Address, UINT32 Value) { PortWrite32(Select(Address), Value); }
