// Interrupts stay off for the whole test bed, so an access is the address
// write followed by one data access of the register's width.
#include "machine/pei/platform/PciConfig.h"

#include "support/Processor.h"

namespace {
void Select(UINT32 Function, UINT8 Register) {
  CpuIoWrite32(PCI_CONFIG_ADDRESS_PORT, PCI_CONFIG_ENABLE | Function | (Register & 0xFCu));
}
UINT16 DataPort(UINT8 Register) { return (UINT16)(PCI_CONFIG_DATA_PORT + (Register & 3u)); }
}  // namespace

UINT8 PciRead8(UINT32 Function, UINT8 Register) {
  Select(Function, Register);
  return CpuIoRead8(DataPort(Register));
}
UINT16 PciRead16(UINT32 Function, UINT8 Register) {
  Select(Function, Register);
  return CpuIoRead16(DataPort(Register));
}
UINT32 PciRead32(UINT32 Function, UINT8 Register) {
  Select(Function, Register);
  return CpuIoRead32(DataPort(Register));
}
void PciWrite8(UINT32 Function, UINT8 Register, UINT8 Value) {
  Select(Function, Register);
  CpuIoWrite8(DataPort(Register), Value);
}
void PciWrite32(UINT32 Function, UINT8 Register, UINT32 Value) {
  Select(Function, Register);
  CpuIoWrite32(DataPort(Register), Value);
}
