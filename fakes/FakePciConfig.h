// PCI configuration space behind the port mechanism: the address latch at
// 0xCF8 and the data window 0xCFC-0xCFF. Registers are dwords keyed by their
// PCI_CONFIG_ADDRESS; an access to a dword the test did not define fails the test.
#pragma once
#include <cstdint>
#include <functional>
#include <map>

#include "fakes/ProcessorDouble.h"
#include "hw/PciConfigAccess.h"

namespace fakes {

class FakePciConfig {
 public:
  explicit FakePciConfig(ProcessorDouble &cpu);

  // Host bridge 00:00.0 with this device ID (vendor 0x8086).
  void SetHostBridge(uint16_t deviceId);
  void Set32(uint32_t address, uint32_t value) { dwords[address & ~3u] = value; }
  uint32_t Get32(uint32_t address) const;
  uint8_t Get8(uint32_t address) const;

  uint32_t latch = 0;  // what the address port holds
  std::map<uint32_t, uint32_t> dwords;
  unsigned dataReads = 0, dataWrites = 0;
  // Called after every write through the data window.
  std::function<void()> onDataWrite;

 private:
  uint32_t Read(uint16_t port, unsigned width);
  void Write(uint16_t port, unsigned width, uint32_t value);
  uint32_t &Selected(uint16_t port);
};

}  // namespace fakes
