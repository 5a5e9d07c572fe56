// The OS waking vectors of the sleep and wake cycles.
#include "machine/pei/os/WakingVectors.h"

#include "hw/ControlRegisters.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Descriptors.h"
#include "machine/pei/core/PeiStack.h"
#include "machine/pei/core/ResumeEntry.h"
#include "machine/pei/platform/ResumeStandIns.h"
#include "machine/pei/platform/SmmHandler.h"
#include "machine/pei/platform/SmramLayout.h"
#include "hw/HostBridgeSmram.h"
#include "support/BaseMemory.h"
#include "support/Processor.h"

extern "C" {
// EntryStack is ESP as the resume left it: the assembly saves it before moving to OsWakeStack and
// passes it as the argument. Element 0 is therefore the return address slot, and elements 1 and 2
// are the two arguments.
__attribute__((noreturn, used)) void OsWake32Main(const UINT32 *EntryStack);
__attribute__((noreturn, used)) void OsWake16Main(void);
// Placed in .lowtext beside the 16-bit vector, so real-mode code can store to it through DS 0.
extern UINT16 OsWake16Msw;
// The assembly loads ESP with OsWakeStack + 0x2000, so the two sizes must change together.
alignas(16) UINT8 OsWakeStack[0x2000];
}

namespace {


// Must be set through SetOsWakeHandler before the wake; RunHandler ends the run with a failure
// when it is null.
OsWakeHandler mHandler;
// Handed over in a static because RunHandler takes no argument; each vector's main function sets
// it first.
UINT32 mVectorBits;

// The OS's own descriptor tables first: the resume left Wakeup's GDT or the
// real-mode vector table loaded.
__attribute__((noreturn)) void RunHandler(void) {
  LoadDescriptorTables();
  OsWakeHandler Handler = mHandler;
  if (Handler == nullptr) {
    PrintFailure("[os] FAIL: no OS wake handler\n");
    ExitQemu(TESTBED_EXIT_FAIL);
  }
  // The handler has to end the cycle itself: coming back here counts as a failure.
  Handler(mVectorBits);
  PrintFailure("[os] FAIL: the OS wake handler returned\n");
  ExitQemu(TESTBED_EXIT_FAIL);
}

}  // namespace

void SetOsWakeHandler(OsWakeHandler Handler) { mHandler = Handler; }

// Looks first, then tries to open SMRAM, restores the register if that worked, and only then
// raises an SMI.
BOOLEAN CheckSmramLockedFromOs(UINT32 Cycle) {
  const SmramLayout *Layout = FindSmramLayout();
  if (!Check(Layout != nullptr, "the OS finds the host bridge's SMRAM register")) return FALSE;
  UINT8 Register = ReadSmram(*Layout);
  // Both bits are masked in one compare, so D_LCK set together with D_OPEN does not count as
  // locked.
  BOOLEAN Locked = (Register & (SMRAM_D_LCK | SMRAM_D_OPEN)) == SMRAM_D_LCK;
  // Has to be read before the D_OPEN write below, since opened SMRAM would show the marker.
  BOOLEAN Hidden = MemCompare((const void *)Layout->HandlerData, SmramMarker, sizeof(SmramMarker)) != 0;
  WriteSmram(*Layout, (UINT8)(Register | SMRAM_D_OPEN));
  UINT8 Written = ReadSmram(*Layout);
  BOOLEAN Refused = (Written & SMRAM_D_OPEN) == 0;
  // QEMU's i440FX keeps no lock: the OS closes what its write opened.
  if (!Refused) WriteSmram(*Layout, Register);
  // The mailbox is compared only when SmmCall succeeds, so a marker left there cannot pass for an
  // answer to a failed call.
  BOOLEAN Answered = SmmCall(SmmReadData, 0) &&
                     MemCompare(Mailbox()->Output.Marker, SmramMarker, sizeof(SmramMarker)) == 0;
  // An accepted D_OPEN write fails the result only where the layout says the lock is enforced; the
  // other three conditions hold on every chipset.
  BOOLEAN Good = Locked && Hidden && Answered && (Refused || !Layout->LockEnforced);
  Print("[os] cycle %d: SMRAM register 0x%02x, D_OPEN written: 0x%02x (%a); marker %a outside SMM; "
        "SMM %a: %a\n", Cycle, Register, Written,
        Refused ? "refused" : Layout->LockEnforced ? "opened" : "opened: this chipset model keeps no lock, closed again",
        Hidden ? "hidden" : "READABLE", Answered ? "answers" : "DOES NOT ANSWER",
        Good ? "locked, not broken" : "NOT LOCKED AS IT MUST BE");
  // Each condition is checked again by itself, so the failure text names the one that broke.
  Check(Locked, "at the OS waking vector SMRAM has D_LCK set and D_OPEN clear");
  Check(Refused || !Layout->LockEnforced, "the OS cannot set D_OPEN under D_LCK");
  Check(Hidden, "SMM's marker cannot be read outside SMM");
  Check(Answered, "an SMI still reaches the handler in SMRAM");
  return Good;
}

void OsWake32Main(const UINT32 *EntryStack) {
  // Taken before any printing, so console output does not add to the measured time.
  gResume.TscAtVector = ReadTimeStamp();
  // Quiet runs: the OS's one line at its vector, before any check.
  if (ConsoleQuiet()) PrintSummary("[os32] waking vector reached\n");
  Print("[os32] entered at stack 0x%x: 0x%x 0x%x 0x%x\n", (UINTN)EntryStack, EntryStack[0], EntryStack[1],
        EntryStack[2]);
  Check(EntryStack[0] == 0 && EntryStack[1] == 0 && EntryStack[2] == 0,
        "32-bit waking vector stack: return address 0, two null arguments");
  Check(((UINTN)EntryStack & 3) == 0 && OnPeiStack((UINTN)EntryStack), "waking vector stack on the PEI stack");
  Check(CpuReadCs() == TESTBED_CODE32_SELECTOR, "32-bit waking vector entered with CS 0x10");
  CheckResumeEnd();
  mVectorBits = 32;
  // Leaves OsWakeStack for good; mVectorBits must already be set, because nothing after this call
  // runs.
  RestartOnPeiStack(RunHandler);
}

void OsWake16Main(void) {
  Print("[os16] back in protected mode; machine status word in real mode 0x%04x\n", OsWake16Msw);
  // SMSW stores the low word of CR0, where PE is clear only in real mode.
  Check((OsWake16Msw & CR0_PE) == 0, "16-bit waking vector entered in real mode");
  // 0xFFFF has the PE bit set, so a later wake that reaches this point without storing a fresh
  // status word fails the check above.
  OsWake16Msw = 0xFFFF;
  mVectorBits = 16;
  RunHandler();
}

// The 32-bit vector leaves the resume's 64-byte stack at once; the 16-bit
// vector, entered at CS:IP = vector >> 4 : vector & 0xF, notes the machine
// status word, says where it is, and goes back to protected mode.
__asm__(
    ".text\n"
    ".globl OsWakingVector32\n"
    "OsWakingVector32:\n"
    "  movl %esp, %eax\n"
    "  movl $(OsWakeStack + 0x2000), %esp\n"
    "  pushl %eax\n"
    "  call OsWake32Main\n"

    ".section .lowtext, \"awx\"\n"
    ".code16\n"
    ".globl OsWakingVector16\n"
    "OsWakingVector16:\n"
    "  ljmp $0, $1f\n"
    "1:\n"
    "  xorw %ax, %ax\n"
    "  movw %ax, %ds\n"
    "  smsw %ax\n"
    "  movw %ax, OsWake16Msw\n"
    "  movw $OsWake16Message, %si\n"
    "  lcallw $0, $RealModePrint\n"
    "  movl $OsWake16Main, %ebx\n"
    "  jmp RealToProtected16\n"
    "OsWake16Message:\n"
    "  .asciz \"[os16] 16-bit waking vector reached\\r\\n\"\n"
    ".balign 2\n"
    ".globl OsWake16Msw\n"
    "OsWake16Msw:\n"
    "  .word 0xFFFF\n"
    ".code32\n"
    ".text\n");
