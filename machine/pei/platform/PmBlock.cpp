// PM block registers of the pc (PIIX4 PM function) and q35 (ICH9 LPC bridge) machines.
#include "machine/pei/platform/PmBlock.h"

#include "hw/HostBridge.h"
#include "hw/Ich9Lpc.h"
#include "hw/Piix4Pm.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/platform/PciConfig.h"
#include "support/Processor.h"

namespace {

// Bounds the wait in PmTimerCounts, so a timer that stands still, or a port that reads the same
// value each time, ends the loop instead of hanging it.
constexpr UINTN TimerPolls = 200000;

constexpr PmBlock PmBlocks[] = {
    // The bases are the test bed's own expectation of Wakeup's choice.
    {.HostBridgeId = HOST_BRIDGE_1237,
     .BaseRegister = PIIX4_PMBA,
     .BaseBits = PIIX4_PMBA_BASE_MASK,
     .Base = 0xB000,
     .ControlRegister = PIIX4_PMREGMISC,
     .EnableBit = PIIX4_PMREGMISC_PMIOSE,
     .AlternateBase = 0xB400},
    {.HostBridgeId = HOST_BRIDGE_29C0,
     .BaseRegister = ICH9_PMBASE,
     .BaseBits = ICH9_PMBASE_BASE_MASK,
     .Base = 0x0600,
     .ControlRegister = ICH9_ACPI_CNTL,
     .EnableBit = ICH9_ACPI_CNTL_ACPI_EN,
     .AlternateBase = 0x0680},
};

}  // namespace

// The pointer returned leads into the constant table above, so it stays valid for the whole run
// and must not be freed.
const PmBlock *FindPmBlock(void) {
  UINT16 DeviceId = PciRead16(HOST_BRIDGE_DEVICE_ID);
  Print("[pei] host bridge device ID 0x%04x\n", DeviceId);
  for (const PmBlock &Entry : PmBlocks) {
    if (Entry.HostBridgeId == DeviceId) return &Entry;
  }
  return nullptr;
}

UINT32 PmBaseRegister(const PmBlock &Block) { return PciRead32(Block.BaseRegister); }
UINT8 PmControlRegister(const PmBlock &Block) { return PciRead8(Block.ControlRegister); }
// Masking drops the bits of the register that are not part of the address, so the result can be
// added to a register offset directly.
UINT16 PmBase(const PmBlock &Block) { return (UINT16)(PmBaseRegister(Block) & Block.BaseBits); }
BOOLEAN PmDecoding(const PmBlock &Block) { return (PmControlRegister(Block) & Block.EnableBit) != 0; }

void PrintPmBlock(const PmBlock &Block, const CHAR8 *When) {
  Print("[pei] %a: PM base register 0x%08x, ACPI control 0x%02x\n", When, PmBaseRegister(Block),
        PmControlRegister(Block));
}

void SwitchPmBlockOff(const PmBlock &Block) {
  // Decoding goes off before the base is cleared; in the other order the block would briefly
  // decode at I/O base 0. The other bits of both registers are written back as they were read.
  PciWrite8(Block.ControlRegister, (UINT8)(PmControlRegister(Block) & ~Block.EnableBit));
  PciWrite32(Block.BaseRegister, PmBaseRegister(Block) & ~Block.BaseBits);
}

BOOLEAN PmTimerCounts(UINT16 Base) {
  UINT16 Port = (UINT16)(Base + PM_TIMER_OFFSET);
  UINT32 First = PortRead32(Port) & PM_TIMER_VALUE_MASK;
  UINT32 Later = First;
  for (UINTN Poll = 0; Poll < TimerPolls && Later == First; Poll++) {
    Later = PortRead32(Port) & PM_TIMER_VALUE_MASK;
  }
  Print("[pei] PM timer at 0x%04x: 0x%06x, then 0x%06x\n", Port, First, Later);
  // Subtracting under the mask lets the timer wrap. With a 24-bit mask, First 0xFFFFFE and Later
  // 0x000003 give a step of 5, while a step back by one gives 0xFFFFFF, which the upper limit on
  // the next line rejects as backward movement.
  UINT32 Step = (Later - First) & PM_TIMER_VALUE_MASK;
  return Step != 0 && Step < PM_TIMER_VALUE_MASK / 2;
}
