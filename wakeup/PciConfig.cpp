/*
 * Performs PCI configuration accesses through one shared routine, to which the public functions
 * pass a width and, for updates, a mask and a value. The routine selects the register through the
 * address port and then uses the data port. It puts the address port and the interrupt state back
 * before it returns.
 */
#include "wakeup/PciConfig.h"

#include "support/Processor.h"
#include "wakeup/CpuPrimitives.h"

namespace {

enum class Width { Bits8, Bits16, Bits32 };

// One access: read, then (when Write) write (old AND AndMask) OR OrValue.
UINT32 Access(UINTN Address, Width Size, bool Write, UINT32 AndMask, UINT32 OrValue) {
  // Selecting and transferring are two steps; an interrupt handler making its own access between
  // them would redirect the data port.
  BOOLEAN InterruptState = DisableInterruptsSaving();
  UINT32 SavedAddress = PortRead32(PCI_CONFIG_ADDRESS_PORT);
  PortWrite32(PCI_CONFIG_ADDRESS_PORT, PciConfigAddressPortValue(Address));
  UINT16 Port = PciConfigDataPort(Address);
  UINT32 Value;
  switch (Size) {
    case Width::Bits8:
      Value = PortRead8(Port);
      if (Write) {
        // An update returns the byte it wrote: old 0xFE with mask 0xFF and OR value 0x01 gives
        // 0xFF.
        Value = (UINT8)((Value & AndMask) | OrValue);
        PortWrite8(Port, (UINT8)Value);
      }
      break;
    case Width::Bits16:
      Value = PortRead16(Port);
      break;
    default:
      Value = PortRead32(Port);
      if (Write) {
        Value = (Value & AndMask) | OrValue;
        PortWrite32(Port, Value);
      }
      break;
  }
  PortWrite32(PCI_CONFIG_ADDRESS_PORT, SavedAddress);
  RestoreInterruptState(InterruptState);
  return Value;
}

}  // namespace

UINT8 PciRead8(UINTN Address) { return (UINT8)Access(Address, Width::Bits8, false, 0, 0); }
UINT16 PciRead16(UINTN Address) { return (UINT16)Access(Address, Width::Bits16, false, 0, 0); }
UINT8 PciAndThenOr8(UINTN Address, UINT8 AndMask, UINT8 OrValue) {
  return (UINT8)Access(Address, Width::Bits8, true, AndMask, OrValue);
}
UINT32 PciAndThenOr32(UINTN Address, UINT32 AndMask, UINT32 OrValue) {
  return Access(Address, Width::Bits32, true, AndMask, OrValue);
}
