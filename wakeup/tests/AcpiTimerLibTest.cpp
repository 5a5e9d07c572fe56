// Power-management block set-up on the known host bridges.
#include <gtest/gtest.h>

#include <vector>

#include "support/Debug.h"
#include "fakes/FakePciConfig.h"
#include "fakes/ProcessorDouble.h"
#include "wakeup/AcpiTimerLib.h"
#include "wakeup/PciConfig.h"

namespace wakeup_test {
namespace {

using fakes::FakePciConfig;
using fakes::Op;
using fakes::Operation;

constexpr uint32_t kLatch = 0x8000F8A8;  // what another user left in 0xCF8

// Runs the constructor against a simulated processor and PCI space; the trace records port and
// interrupt operations in order, so tests can check the sequence as well as the result.
class AcpiTimerLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This state lives outside the fixture, so it is cleared to keep one test from affecting the
    // next.
    mDebugPort = {};
    cpu.cpuid[1] = {};
    pci.latch = kLatch;
  }
  // One configuration access as it must appear in the trace.
  std::vector<Operation> Access(uint32_t addressPort, std::vector<Operation> data) const {
    // 0x202 has the interrupt flag (0x200) set, which is why the sequence has to end with Sti.
    std::vector<Operation> ops = {{Op::ReadEflags, 0x202},
                                  {Op::Cli},
                                  {Op::IoRead, 0xCF8, kLatch, 32},
                                  {Op::IoWrite, 0xCF8, addressPort, 32}};
    ops.insert(ops.end(), data.begin(), data.end());
    ops.push_back({Op::IoWrite, 0xCF8, kLatch, 32});
    ops.push_back({Op::Sti});
    return ops;
  }
  // Must stay ahead of pci, which is built from it: members are initialized in declaration order.
  fakes::ProcessorDouble cpu;
  FakePciConfig pci{cpu};
};

std::vector<Operation> Join(std::vector<std::vector<Operation>> parts) {
  std::vector<Operation> all;
  for (auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Registers the set-up never uses: every field of the address port value, and
// the data port that follows the register's low two bits.
TEST_F(AcpiTimerLibTest, TheAddressPortValueCarriesBusDeviceFunctionAndTheDwordRegister) {
  // In the second case bus 1 gives 0x10000, device 2 and function 3 give 0x1300, and register 0x13
  // is rounded down to 0x10. With the enable bit that makes 0x80011310, and the remainder 3 moves
  // the data port to 0xCFF.
  struct Case {
    uint32_t address, addressPort;
    uint16_t dataPort;
  } cases[] = {
      {PCI_CONFIG_ADDRESS(0xFF, 0x1F, 7, 0xFF), 0x80FFFFFC, 0xCFF},
      {PCI_CONFIG_ADDRESS(0x01, 0x02, 3, 0x13), 0x80011310, 0xCFF},
      {PCI_CONFIG_ADDRESS(0x80, 0x10, 0, 0x2D), 0x8080802C, 0xCFD},
      {PCI_CONFIG_ADDRESS(0, 0, 1, 0x00), 0x80000100, 0xCFC},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    pci.Set32(c.address, 0x44332211);
    cpu.trace.clear();
    // The low two address bits pick the byte: register 0x2D has remainder 1, so 0x44332211 yields
    // 0x22.
    EXPECT_EQ(PciRead8(c.address), (0x44332211u >> ((c.address & 3) * 8)) & 0xFF);
    EXPECT_EQ(cpu.trace, Access(c.addressPort, {{Op::IoRead, c.dataPort,
                                                 (0x44332211u >> ((c.address & 3) * 8)) & 0xFF, 8}}));
  }
}

// The base has to be written while decoding is still off, so that the block never answers at a
// stale address; the full trace pins that order.
TEST_F(AcpiTimerLibTest, Piix4ProgramsTheBaseThenTurnsDecodingOn) {
  pci.SetHostBridge(0x1237);
  pci.Set32(PCI_CONFIG_ADDRESS(0, 1, 3, 0x40), 0);
  pci.Set32(PCI_CONFIG_ADDRESS(0, 1, 3, 0x80), 0);
  EXPECT_EQ(AcpiTimerLibConstructor(), EFI_SUCCESS);
  EXPECT_EQ(pci.Get32(PCI_CONFIG_ADDRESS(0, 1, 3, 0x40)), 0xB000u);
  EXPECT_EQ(pci.Get8(PCI_CONFIG_ADDRESS(0, 1, 3, 0x80)), 0x01);
  // Device 1, function 3 contributes 0xB00 to the address port value. The ID is read at register
  // 2, hence port 0xCFE.
  EXPECT_EQ(cpu.trace, Join({Access(0x80000000, {{Op::IoRead, 0xCFE, 0x1237, 16}}),
                             Access(0x80000B80, {{Op::IoRead, 0xCFC, 0, 8}}),
                             Access(0x80000B40, {{Op::IoRead, 0xCFC, 0, 32}, {Op::IoWrite, 0xCFC, 0xB000, 32}}),
                             Access(0x80000B80, {{Op::IoRead, 0xCFC, 0, 8}, {Op::IoWrite, 0xCFC, 1, 8}})}));
  EXPECT_EQ(pci.latch, kLatch);
  EXPECT_TRUE(cpu.interruptsEnabled);
}

// Bridge 0x1237 replaces bits 6 to 15, so all ones become 0xFFFFB03F; bridge 0x29C0 replaces bits
// 7 to 15 and gives 0xFFFF067F. Each controlBefore lacks the enable bit, otherwise the set-up
// would be skipped.
TEST_F(AcpiTimerLibTest, OnlyTheBaseBitsOfTheBaseRegisterChange) {
  struct Case {
    uint16_t bridge;
    uint32_t base, control, enableBit, baseBefore, baseAfter, controlBefore;
  } cases[] = {
      {0x1237, PCI_CONFIG_ADDRESS(0, 1, 3, 0x40), PCI_CONFIG_ADDRESS(0, 1, 3, 0x80), 0x01,
       0xFFFFFFFF, 0xFFFFB03F, 0xFE},
      {0x1237, PCI_CONFIG_ADDRESS(0, 1, 3, 0x40), PCI_CONFIG_ADDRESS(0, 1, 3, 0x80), 0x01,
       0x12340001, 0x1234B001, 0x00},
      {0x29C0, PCI_CONFIG_ADDRESS(0, 31, 0, 0x40), PCI_CONFIG_ADDRESS(0, 31, 0, 0x44), 0x80,
       0xFFFFFFFF, 0xFFFF067F, 0x7F},
      {0x29C0, PCI_CONFIG_ADDRESS(0, 31, 0, 0x40), PCI_CONFIG_ADDRESS(0, 31, 0, 0x44), 0x80,
       0x0000FF81, 0x00000601, 0x00},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.bridge << " " << c.baseBefore);
    pci.SetHostBridge(c.bridge);
    pci.Set32(c.base, c.baseBefore);
    // The pattern in the upper three bytes would reveal an update that reached beyond the low
    // byte.
    pci.Set32(c.control, 0xA5A5A500 | c.controlBefore);
    EXPECT_EQ(AcpiTimerLibConstructor(), EFI_SUCCESS);
    EXPECT_EQ(pci.Get32(c.base), c.baseAfter);
    EXPECT_EQ(pci.Get32(c.control), 0xA5A5A500 | c.controlBefore | c.enableBit);
    EXPECT_EQ(pci.latch, kLatch);
  }
}

// The two reads are the bridge ID and the control register.
TEST_F(AcpiTimerLibTest, DecodingAlreadyOnMeansTwoReadsAndNoWrite) {
  for (uint16_t bridge : {0x1237, 0x29C0}) {
    SCOPED_TRACE(bridge);
    // Removes registers defined for the previous bridge, so a stray access to them cannot pass
    // unnoticed.
    pci.dwords.clear();
    pci.dataReads = pci.dataWrites = 0;
    pci.SetHostBridge(bridge);
    uint32_t control = bridge == 0x1237 ? PCI_CONFIG_ADDRESS(0, 1, 3, 0x80)
                                        : PCI_CONFIG_ADDRESS(0, 31, 0, 0x44);
    const uint32_t enableBit = bridge == 0x1237 ? 0x01 : 0x80;
    // All bits set and the enable bit alone must behave alike, which shows that the other bits do
    // not matter.
    for (uint32_t value : {0xFFu, enableBit}) {
      pci.Set32(control, value);
      pci.dataReads = pci.dataWrites = 0;
      // No base register is defined: touching it would fail the test.
      EXPECT_EQ(AcpiTimerLibConstructor(), EFI_SUCCESS);
      EXPECT_EQ(pci.dataReads, 2u);
      EXPECT_EQ(pci.dataWrites, 0u);
    }
  }
}

// The single read is the bridge ID; this bridge needs no register set up, and the empty console
// shows it is not reported as unknown.
TEST_F(AcpiTimerLibTest, TheThirdBridgeNeedsOneReadOnly) {
  pci.SetHostBridge(0x0D57);
  EXPECT_EQ(AcpiTimerLibConstructor(), EFI_SUCCESS);
  EXPECT_EQ(pci.dataReads, 1u);
  EXPECT_EQ(pci.dataWrites, 0u);
  EXPECT_EQ(cpu.console, "");
}

TEST_F(AcpiTimerLibTest, AnUnknownBridgeIsReportedWithFourDigitsAndAsserts) {
  // Four digits with leading zeros; the print engine writes hex digits in upper case.
  pci.SetHostBridge(0x0ABC);
  // The simulated processor turns the halt of a failed assertion into an exception, so the test
  // can go on and inspect the console.
  EXPECT_THROW(AcpiTimerLibConstructor(), fakes::Halted);
  const std::string line = "AcpiTimerLibConstructor: Unknown Host Bridge Device ID: 0x0ABC\r\n";
  ASSERT_EQ(cpu.console.substr(0, line.size()), line);
  // Only the start and the 22-character tail of the assertion line are compared. The source line
  // number between them is left out, so edits to the library do not break the test.
  const std::string report = cpu.console.substr(line.size());
  EXPECT_EQ(report.rfind("ASSERT wakeup/AcpiTimerLib.cpp(", 0), 0u) << report;
  EXPECT_EQ(report.substr(report.size() - 22), "): ((BOOLEAN)(0==1))\r\n") << report;
  EXPECT_EQ(pci.dataWrites, 0u);

  // Should the assertion return, the constructor reports the bridge unsupported;
  // so it does for the IDs next to the known ones.
  cpu.releaseHalt = true;
  for (uint16_t id : {0x0ABC, 0x1236, 0x1238, 0x29BF, 0x29C1, 0x0D56, 0x0D58}) {
    SCOPED_TRACE(id);
    cpu.console.clear();
    pci.dataReads = 0;
    pci.SetHostBridge(id);
    EXPECT_EQ(AcpiTimerLibConstructor(), EFI_UNSUPPORTED);
    // The ID read is the only access: an unknown bridge must not have its registers probed or
    // changed.
    EXPECT_EQ(pci.dataReads, 1u);
    EXPECT_EQ(pci.dataWrites, 0u);
  }
}

}  // namespace
}  // namespace wakeup_test
