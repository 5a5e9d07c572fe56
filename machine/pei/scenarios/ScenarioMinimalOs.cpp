// The floor of a wake: the BIOS alone resuming a minimal OS. No PEI module
// runs. Each cycle points the BIOS's FACS waking vector at a real-mode
// routine that prints one line and takes the re-entry stub back to protected
// mode, where the next cycle sleeps again through the PM block the BIOS set up.
#include "machine/pei/core/BootInfo.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/core/ResumeEntry.h"
#include "machine/pei/platform/PmBlock.h"
#include "machine/pei/platform/SleepControl.h"
#include "machine/pei/scenarios/Scenarios.h"

extern "C" {
void MinimalOsVector16(void);
}

namespace {

constexpr UINT32 MaxCycles = 100000;

UINT32 mCycle;
UINT32 mCycles;
UINT16 mPmBase;
UINTN mBiosFacs;

__attribute__((noreturn)) void Sleep(void);

void WokeUp(void) {
  PrintSummary("[os] cycle %d of %d: minimal OS woke through the BIOS alone\n", mCycle, mCycles);
  if (mCycle == mCycles) FinishScenario();
  mCycle++;
  Sleep();
}

void Sleep(void) {
  SetResumeContinuation(WokeUp);
  SetFirmwareWakingVector(mBiosFacs, (UINT32)(UINTN)MinimalOsVector16);
  PrintSummary("[pei] cycle %d of %d: entering S3 through PM1a_CNT at 0x%04x\n", mCycle, mCycles,
               mPmBase + PM1A_CONTROL_OFFSET);
  EnterS3(mPmBase);
}

}  // namespace

void RunMinimalOs(const MultibootInfo *) {
  mCycles = CommandLineNumber("cycles=", 3);
  if (!Check(mCycles >= 1 && mCycles <= MaxCycles, "cycles=N with N from 1 to 100000")) return;
  const PmBlock *Block = FindPmBlock();
  if (!Check(Block != nullptr, "a host bridge of the pc or q35 machine")) return;
  if (!Check(PmDecoding(*Block) && PmBase(*Block) != 0, "the BIOS decodes a PM block")) return;
  mPmBase = PmBase(*Block);
  mBiosFacs = FindBiosFacs();
  if (!Check(mBiosFacs != 0, "the BIOS's FACS found through RSDP, RSDT and FADT")) return;
  mCycle = 1;
  Sleep();
}

// The minimal OS's waking vector: real mode, CS:IP = vector >> 4 : vector & 0xF.
__asm__(
    ".section .lowtext, \"awx\"\n"
    ".code16\n"
    ".globl MinimalOsVector16\n"
    "MinimalOsVector16:\n"
    "  cli\n"
    "  ljmp $0, $1f\n"
    "1:\n"
    "  xorw %ax, %ax\n"
    "  movw %ax, %ds\n"
    "  movw %ax, %ss\n"
    "  movw $0x7000, %sp\n"
    "  movw $MinimalOsMessage, %si\n"
    "  lcallw $0, $RealModePrint\n"
    "  ljmp $0, $ResumeEntry16\n"
    "MinimalOsMessage:\n"
    "  .asciz \"[os16] minimal OS: waking vector reached\\r\\n\"\n"
    ".code32\n"
    ".text\n");
