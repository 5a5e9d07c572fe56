// PM block registers of the pc (PIIX4 PM function) and q35 (ICH9 LPC bridge) machines.
#include "machine/pei/platform/PmBlock.h"

#include "machine/pei/core/Console.h"
#include "machine/pei/platform/PciConfig.h"
#include "support/Processor.h"

namespace {

constexpr UINT32 HostBridge = PciFunction(0, 0, 0);
constexpr UINT8 DeviceIdRegister = 0x02;
constexpr UINT32 PmTimerMask = 0x00FFFFFF;   // QEMU's timer is 24 bits wide
constexpr UINTN TimerPolls = 200000;

constexpr PmBlock PmBlocks[] = {
    // pc: PM function 00:01.3 behind host bridge 0x1237.
    {0x1237, PciFunction(0, 1, 3), 0x40, 0x0000FFC0, 0xB000, 0x80, 0x01, 0xB400},
    // q35: LPC bridge 00:1F.0 behind host bridge 0x29C0.
    {0x29C0, PciFunction(0, 31, 0), 0x40, 0x0000FF80, 0x0600, 0x44, 0x80, 0x0680},
};

}  // namespace

const PmBlock *FindPmBlock(void) {
  UINT16 DeviceId = PciRead16(HostBridge, DeviceIdRegister);
  Print("[pei] host bridge device ID 0x%04x\n", DeviceId);
  for (const PmBlock &Entry : PmBlocks) {
    if (Entry.HostBridgeId == DeviceId) return &Entry;
  }
  return nullptr;
}

UINT32 PmBaseRegister(const PmBlock &Block) { return PciRead32(Block.Function, Block.BaseRegister); }
UINT8 PmControlRegister(const PmBlock &Block) { return PciRead8(Block.Function, Block.ControlRegister); }
UINT16 PmBase(const PmBlock &Block) { return (UINT16)(PmBaseRegister(Block) & Block.BaseBits); }
BOOLEAN PmDecoding(const PmBlock &Block) { return (PmControlRegister(Block) & Block.EnableBit) != 0; }

void PrintPmBlock(const PmBlock &Block, const CHAR8 *When) {
  Print("[pei] %a: PM base register 0x%08x, ACPI control 0x%02x\n", When, PmBaseRegister(Block),
        PmControlRegister(Block));
}

void SwitchPmBlockOff(const PmBlock &Block) {
  PciWrite8(Block.Function, Block.ControlRegister, (UINT8)(PmControlRegister(Block) & ~Block.EnableBit));
  PciWrite32(Block.Function, Block.BaseRegister, PmBaseRegister(Block) & ~Block.BaseBits);
}

BOOLEAN PmTimerCounts(UINT16 Base) {
  UINT16 Port = (UINT16)(Base + PM_TIMER_OFFSET);
  UINT32 First = CpuIoRead32(Port) & PmTimerMask;
  UINT32 Later = First;
  for (UINTN Poll = 0; Poll < TimerPolls && Later == First; Poll++) {
    Later = CpuIoRead32(Port) & PmTimerMask;
  }
  Print("[pei] PM timer at 0x%04x: 0x%06x, then 0x%06x\n", Port, First, Later);
  UINT32 Step = (Later - First) & PmTimerMask;
  return Step != 0 && Step < PmTimerMask / 2;
}
