/*
 * Simulates PCI configuration access through the address and data ports. A 32-bit write to the
 * address port sets the latch, and later data accesses reach the dword it selects in a map filled
 * beforehand. An access without the enable bit, or to a dword not in the map, fails the test and
 * throws.
 */
#include "fakes/FakePciConfig.h"

#include <gtest/gtest.h>

#include "hw/HostBridge.h"

namespace fakes {

FakePciConfig::FakePciConfig(ProcessorDouble &cpu) {
  cpu.AttachPorts(
      PCI_CONFIG_ADDRESS_PORT, PCI_CONFIG_DATA_PORT + 3,
      [this](uint16_t port, unsigned width) { return Read(port, width); },
      [this](uint16_t port, unsigned width, uint32_t value) { Write(port, width, value); });
}

void FakePciConfig::SetHostBridge(uint16_t deviceId) {
  Set32(HOST_BRIDGE_VENDOR_ID, (uint32_t(deviceId) << 16) | HOST_BRIDGE_VENDOR_INTEL);
}

// An undefined dword reads as all ones here, whereas a port access to it fails the test.
uint32_t FakePciConfig::Get32(uint32_t address) const {
  auto it = dwords.find(address & ~3u);
  return it == dwords.end() ? 0xFFFFFFFFu : it->second;
}
uint8_t FakePciConfig::Get8(uint32_t address) const {
  return static_cast<uint8_t>(Get32(address) >> ((address & 3) * 8));
}

uint32_t &FakePciConfig::Selected(uint16_t port) {
  if ((latch & PCI_CONFIG_ENABLE) == 0 || port < PCI_CONFIG_DATA_PORT) {
    ADD_FAILURE() << "PCI data access with latch 0x" << std::hex << latch;
    throw UnexpectedOperation("PCI data access without enable bit");
  }
  uint32_t address = PciConfigSelectedDword(latch);
  auto it = dwords.find(address);
  if (it == dwords.end()) {
    ADD_FAILURE() << "PCI access to undefined register 0x" << std::hex << address;
    throw UnexpectedOperation("PCI register not set up");
  }
  return it->second;
}

uint32_t FakePciConfig::Read(uint16_t port, unsigned width) {
  if (port == PCI_CONFIG_ADDRESS_PORT && width == 32) return latch;
  ++dataReads;
  uint32_t shift = (port - PCI_CONFIG_DATA_PORT) * 8;
  // Width 32 is handled apart because shifting a 32-bit value by 32 is undefined.
  uint32_t mask = width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1);
  return (Selected(port) >> shift) & mask;
}

void FakePciConfig::Write(uint16_t port, unsigned width, uint32_t value) {
  if (port == PCI_CONFIG_ADDRESS_PORT && width == 32) {
    latch = value;
    return;
  }
  ++dataWrites;
  uint32_t shift = (port - PCI_CONFIG_DATA_PORT) * 8;
  uint32_t mask = (width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << shift;
  uint32_t &reg = Selected(port);
  // Only the addressed bytes change: writing 8-bit 0xAA at data port + 1 turns 0x11223344 into
  // 0x1122AA44.
  reg = (reg & ~mask) | ((value << shift) & mask);
  // Called after the store, so the hook sees the new value.
  if (onDataWrite) onDataWrite();
}

}  // namespace fakes
