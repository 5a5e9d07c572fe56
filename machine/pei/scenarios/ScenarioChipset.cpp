// Chipset set-up against QEMU's chipsets: the test bed switches the ACPI PM
// block off before Wakeup starts, then checks that Wakeup's constructor put
// it at its fixed base with decoding on and that the PM timer counts; then it
// moves the block elsewhere (decoding still on) and starts Wakeup again, which
// must write nothing.
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/Modules.h"
#include "machine/pei/platform/PciConfig.h"
#include "machine/pei/core/PeiBoot.h"
#include "machine/pei/scenarios/Scenarios.h"
#include "support/Processor.h"

namespace {

constexpr UINT32 HostBridge = PciFunction(0, 0, 0);
constexpr UINT8 DeviceIdRegister = 0x02;
constexpr UINT16 PmTimerOffset = 0x08;
constexpr UINT32 PmTimerMask = 0x00FFFFFF;   // QEMU's timer is 24 bits wide
constexpr UINTN TimerPolls = 200000;

struct PmBlock {
  UINT16 HostBridgeId;
  UINT32 Function;          // the function holding the PM base and ACPI control
  UINT8 BaseRegister;
  UINT32 BaseBits;          // bits of BaseRegister that hold the I/O base
  UINT16 Base;              // where Wakeup puts the block
  UINT8 ControlRegister;
  UINT8 EnableBit;          // decoding of the block on
  UINT16 AlternateBase;     // a free place for the second start
};

constexpr PmBlock PmBlocks[] = {
    // pc: PM function 00:01.3 behind host bridge 0x1237.
    {0x1237, PciFunction(0, 1, 3), 0x40, 0x0000FFC0, 0xB000, 0x80, 0x01, 0xB400},
    // q35: LPC bridge 00:1F.0 behind host bridge 0x29C0.
    {0x29C0, PciFunction(0, 31, 0), 0x40, 0x0000FF80, 0x0600, 0x44, 0x80, 0x0680},
};

const PmBlock *mBlock;
UINT32 mBaseBeforeWakeup;

const PmBlock *FindPmBlock(UINT16 DeviceId) {
  for (const PmBlock &Entry : PmBlocks) {
    if (Entry.HostBridgeId == DeviceId) return &Entry;
  }
  return nullptr;
}

UINT32 BaseRegister(void) { return PciRead32(mBlock->Function, mBlock->BaseRegister); }
UINT8 ControlRegister(void) { return PciRead8(mBlock->Function, mBlock->ControlRegister); }

// TRUE when the timer at Base + 8 moves forward within a bounded number of reads.
BOOLEAN TimerCounts(UINT16 Base) {
  UINT16 Port = (UINT16)(Base + PmTimerOffset);
  UINT32 First = CpuIoRead32(Port) & PmTimerMask;
  UINT32 Later = First;
  for (UINTN Poll = 0; Poll < TimerPolls && Later == First; Poll++) {
    Later = CpuIoRead32(Port) & PmTimerMask;
  }
  Print("[pei] PM timer at 0x%04x: 0x%06x, then 0x%06x\n", Port, First, Later);
  UINT32 Step = (Later - First) & PmTimerMask;
  return Step != 0 && Step < PmTimerMask / 2;
}

void PrintBlock(const CHAR8 *When) {
  Print("[pei] %a: PM base register 0x%08x, ACPI control 0x%02x\n", When, BaseRegister(), ControlRegister());
}

// Runs right before Wakeup's first start.
void SwitchPmBlockOff(void) {
  UINT16 DeviceId = PciRead16(HostBridge, DeviceIdRegister);
  Print("[pei] host bridge device ID 0x%04x\n", DeviceId);
  mBlock = FindPmBlock(DeviceId);
  if (!Check(mBlock != nullptr, "a host bridge of the pc or q35 machine")) return;
  Check((ControlRegister() & mBlock->EnableBit) != 0, "the BIOS left the PM block decoded");
  PciWrite8(mBlock->Function, mBlock->ControlRegister, (UINT8)(ControlRegister() & ~mBlock->EnableBit));
  PciWrite32(mBlock->Function, mBlock->BaseRegister, BaseRegister() & ~mBlock->BaseBits);
  mBaseBeforeWakeup = BaseRegister();
  PrintBlock("switched off");
  Check(!TimerCounts(mBlock->Base), "no PM timer while decoding is off");
}

void CheckFirstStart(void) {
  PrintBlock("after Wakeup");
  UINT32 Base = BaseRegister();
  Check((Base & mBlock->BaseBits) == mBlock->Base, "PM base programmed");
  Check((Base & ~mBlock->BaseBits) == (mBaseBeforeWakeup & ~mBlock->BaseBits), "other bits of the base register kept");
  Check((ControlRegister() & mBlock->EnableBit) != 0, "PM block decoding switched on");
  Check(TimerCounts(mBlock->Base), "PM timer counts up at the programmed base");
}

void CheckSecondStart(void) {
  UINT32 Moved = (BaseRegister() & ~mBlock->BaseBits) | mBlock->AlternateBase;
  PciWrite32(mBlock->Function, mBlock->BaseRegister, Moved);
  UINT8 Control = ControlRegister();
  PrintBlock("moved, decoding on");
  Check(StartPeiModule(WakeupModule) == EFI_SUCCESS, "second Wakeup entry succeeds");
  PrintBlock("after the second start");
  Check(BaseRegister() == Moved && ControlRegister() == Control,
        "a second start with decoding on writes nothing");
  Check(TimerCounts(mBlock->AlternateBase), "PM timer counts at the moved base");
  PciWrite32(mBlock->Function, mBlock->BaseRegister, (Moved & ~mBlock->BaseBits) | mBlock->Base);
}

}  // namespace

void RunChipsetSetup(const MultibootInfo *Info) {
  if (!BootPei(Info, TESTBED_BOOT_WITH_FULL_CONFIGURATION, SwitchPmBlockOff)) return;
  if (mBlock == nullptr) return;
  CheckFirstStart();
  CheckSecondStart();
}
