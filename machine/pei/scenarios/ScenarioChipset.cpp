// Chipset set-up against QEMU's chipsets: the test bed switches the ACPI PM
// block off before Wakeup starts, then checks that Wakeup's constructor put
// it at its fixed base with decoding on and that the PM timer counts; then it
// moves the block elsewhere (decoding still on) and starts Wakeup again, which
// must write nothing.
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/Modules.h"
#include "machine/pei/platform/PciConfig.h"
#include "machine/pei/platform/PmBlock.h"
#include "machine/pei/core/PeiBoot.h"
#include "machine/pei/scenarios/Scenarios.h"

namespace {

const PmBlock *mBlock;
UINT32 mBaseBeforeWakeup;

// Runs right before Wakeup's first start.
void SwitchOffBeforeWakeup(void) {
  mBlock = FindPmBlock();
  if (!Check(mBlock != nullptr, "a host bridge of the pc or q35 machine")) return;
  Check(PmDecoding(*mBlock), "the BIOS left the PM block decoded");
  SwitchPmBlockOff(*mBlock);
  mBaseBeforeWakeup = PmBaseRegister(*mBlock);
  PrintPmBlock(*mBlock, "switched off");
  Check(!PmTimerCounts(mBlock->Base), "no PM timer while decoding is off");
}

void CheckFirstStart(void) {
  PrintPmBlock(*mBlock, "after Wakeup");
  UINT32 Base = PmBaseRegister(*mBlock);
  Check((Base & mBlock->BaseBits) == mBlock->Base, "PM base programmed");
  Check((Base & ~mBlock->BaseBits) == (mBaseBeforeWakeup & ~mBlock->BaseBits), "other bits of the base register kept");
  Check(PmDecoding(*mBlock), "PM block decoding switched on");
  Check(PmTimerCounts(mBlock->Base), "PM timer counts up at the programmed base");
}

void CheckSecondStart(void) {
  UINT32 Moved = (PmBaseRegister(*mBlock) & ~mBlock->BaseBits) | mBlock->AlternateBase;
  PciWrite32(mBlock->BaseRegister, Moved);
  UINT8 Control = PmControlRegister(*mBlock);
  PrintPmBlock(*mBlock, "moved, decoding on");
  Check(StartPeiModule(WakeupModule) == EFI_SUCCESS, "second Wakeup entry succeeds");
  PrintPmBlock(*mBlock, "after the second start");
  Check(PmBaseRegister(*mBlock) == Moved && PmControlRegister(*mBlock) == Control,
        "a second start with decoding on writes nothing");
  Check(PmTimerCounts(mBlock->AlternateBase), "PM timer counts at the moved base");
  PciWrite32(mBlock->BaseRegister, (Moved & ~mBlock->BaseBits) | mBlock->Base);
}

}  // namespace

void RunChipsetSetup(const MultibootInfo *Info) {
  if (!BootPei(Info, TESTBED_BOOT_WITH_FULL_CONFIGURATION, SwitchOffBeforeWakeup)) return;
  if (mBlock == nullptr) return;
  CheckFirstStart();
  CheckSecondStart();
}
