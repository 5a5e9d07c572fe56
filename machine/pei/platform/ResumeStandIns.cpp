// The executor stand-in checks how it was entered, writes ScriptStatus and
// RealModeTransfer, loads an IDT of its own (as an executor may) and returns
// through ReturnSelector, ResumeStack and ResumeEntry. The waking-vector
// stand-ins check how they were entered and what the resume left behind,
// then print their marker and end the run.
#include "machine/pei/platform/ResumeStandIns.h"

#include "hw/AsmText.h"
#include "hw/ControlRegisters.h"
#include "hw/DebugPorts.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Descriptors.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/Modules.h"
#include "machine/pei/core/PeiStack.h"
#include "machine/pei/platform/ResumeRecords.h"
#include "support/Processor.h"

ResumeExpectations gResume;

extern "C" {
__attribute__((noreturn, used)) void ExecutorMain(const UINT32 *EntryStack);
__attribute__((noreturn, used)) void WakingVector32Main(const UINT32 *EntryStack);
__attribute__((noreturn)) void ExecutorReturn(PeiS3ResumeStateRecord *State, UINTN AcpiS3Context);
__attribute__((noreturn)) void EnterRealMode(UINT32 Vector);
alignas(16) UINT8 WakingVectorStack[0x2000];
}

namespace {

constexpr UINT16 ResumeGdtLimit = 0x47;

// The executor's own IDT: no gates, and no services pointer below it.
struct alignas(8) EmptyIdt {
  UINT32 ServicesSlot;
  UINT32 Gates[2];
};
EmptyIdt mExecutorIdt;

UINT16 ReadSegment(UINTN Which) {
  UINT16 Value = 0;
  switch (Which) {
    case 0: __asm__ __volatile__("movw %%ds, %0" : "=r"(Value)); break;
    case 1: __asm__ __volatile__("movw %%es, %0" : "=r"(Value)); break;
    case 2: __asm__ __volatile__("movw %%fs, %0" : "=r"(Value)); break;
    case 3: __asm__ __volatile__("movw %%gs, %0" : "=r"(Value)); break;
    default: __asm__ __volatile__("movw %%ss, %0" : "=r"(Value)); break;
  }
  return Value;
}

BOOLEAN DataSegmentsAre(UINT16 Selector) {
  for (UINTN Which = 0; Which < 5; Which++) {
    if (ReadSegment(Which) != Selector) return FALSE;
  }
  return TRUE;
}

void CheckExecutorState(const PeiS3ResumeStateRecord *State) {
  const LoadedImage &Wakeup = Module(WakeupModule).Image;
  Print("[executor] ReturnSelector 0x%x, ResumeEntry 0x%lx, ResumeStack 0x%lx\n", State->ReturnSelector,
        State->ResumeEntry, State->ResumeStack);
  Check(State->ReturnSelector == 0x10, "ReturnSelector 0x10");
  Check((State->ResumeEntry >> 32) == 0 && ImageContains(Wakeup, (UINTN)State->ResumeEntry),
        "ResumeEntry in Wakeup, upper half 0");
  Check((State->ResumeStack >> 32) == 0 && (State->ResumeStack & 3) == 0 &&
            OnPeiStack((UINTN)State->ResumeStack),
        "ResumeStack on the PEI stack, a multiple of 4, upper half 0");
  IdtrImage Idtr;
  TestBedIdtr(&Idtr);
  Check(State->SavedIdtr.Base == Idtr.Base && State->SavedIdtr.Limit == Idtr.Limit,
        "SavedIdtr is the PEI IDT");
  GdtrImage Gdtr;
  CpuReadGdtr(&Gdtr);
  Check(Gdtr.Limit == ResumeGdtLimit && ImageContains(Wakeup, Gdtr.Base), "Wakeup's resume GDT loaded");
  Check(CpuReadCs() == 0x10 && DataSegmentsAre(0x18), "CS 0x10, data segments 0x18");
}

// Runs on the executor's stack, with interrupts as the resume left them.
void CheckExecutorEntry(const UINT32 *EntryStack) {
  UINTN Top = BOOT_SCRIPT_STACK_BASE + BOOT_SCRIPT_STACK_SIZE;
  Print("[executor] entered at stack 0x%x: return address 0x%x, AcpiS3Context 0x%x, PeiS3ResumeState 0x%x\n",
        (UINTN)EntryStack, EntryStack[0], EntryStack[1], EntryStack[2]);
  Check((UINTN)EntryStack == Top - 12, "executor entered on its stack top - 12");
  Check(EntryStack[0] == 0, "executor return address 0");
  Check(EntryStack[1] == gResume.AcpiS3Context, "executor gets AcpiS3Context");
  Check(EntryStack[2] != 0, "executor gets PeiS3ResumeState");
}

// The executor's routine that starts a 16-bit waking vector in real mode:
// called as (Vector, 0); it returns only if it fails.
void EFIAPI RealModeTransfer(UINT32 Vector, UINT32 Zero) {
  gResume.TscAtVector = ReadTimeStamp();
  Print("[executor] real-mode transfer asked for vector 0x%x, %d\n", Vector, Zero);
  Check(Vector == gResume.Vector16 && Zero == 0, "real-mode transfer gets (Firmware_Waking_Vector, 0)");
  CheckResumeEnd();
  if (FailedChecks() != 0) FinishScenario();
  Print("[executor] leaving protected mode\n");
  GdtrImage Gdtr;
  TestBedGdtr(&Gdtr);
  CpuWriteGdtr(&Gdtr);
  EnterRealMode(Vector);
}

}  // namespace

void CheckResumeEnd(void) {
  IdtrImage Idtr, PeiIdtr;
  CpuReadIdtr(&Idtr);
  TestBedIdtr(&PeiIdtr);
  Check(Idtr.Base == PeiIdtr.Base && Idtr.Limit == PeiIdtr.Limit, "the PEI IDT is back");
  constexpr EFI_GUID PostScript = POST_SCRIPT_SIGNAL_GUID;
  constexpr EFI_GUID EndOfPei = EFI_PEI_END_OF_PEI_PHASE_PPI_GUID;
  Check(PpiInstallCount(&PostScript) == 1 && PpiInstallCount(&EndOfPei) == 1,
        "post-script and End of PEI Phase PPIs installed once each");
  if (gResume.CheckMemory != nullptr) gResume.CheckMemory();
  if (gResume.CheckAtWake != nullptr) gResume.CheckAtWake();
  CheckJournal(gResume.Journal, gResume.JournalCount);
  UINT64 Total = gResume.TscAtVector - gResume.TscAtCall;
  UINT64 Executor = gResume.TscExecutorOut - gResume.TscExecutorIn;
  Print("[pei] time stamp counter from S3RestoreConfig2 to the waking vector: %ld, %ld of them in the executor stand-in\n",
        Total, Executor);
}

UINT64 ReadTimeStamp(void) {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return ((UINT64)High << 32) | Low;
}

void ExecutorMain(const UINT32 *EntryStack) {
  gResume.TscExecutorIn = ReadTimeStamp();
  CheckExecutorEntry(EntryStack);
  auto *State = (PeiS3ResumeStateRecord *)EntryStack[2];
  if (State == nullptr) FinishScenario();
  CheckExecutorState(State);
  if (gResume.CheckMemory != nullptr) gResume.CheckMemory();
  State->ScriptStatus = gResume.ScriptStatus;
  State->RealModeTransfer = (UINTN)RealModeTransfer;
  IdtrImage ExecutorIdtr = {sizeof(mExecutorIdt.Gates) - 1, (UINT32)(UINTN)mExecutorIdt.Gates};
  CpuWriteIdtr(&ExecutorIdtr);
  Print("[executor] ScriptStatus 0x%lx written; returning to ResumeEntry on ResumeStack\n", State->ScriptStatus);
  gResume.TscExecutorOut = ReadTimeStamp();
  ExecutorReturn(State, EntryStack[1]);
}

void WakingVector32Main(const UINT32 *EntryStack) {
  gResume.TscAtVector = ReadTimeStamp();
  Print("[wake32] entered at stack 0x%x: 0x%x 0x%x 0x%x\n", (UINTN)EntryStack, EntryStack[0], EntryStack[1],
        EntryStack[2]);
  Check(EntryStack[0] == 0 && EntryStack[1] == 0 && EntryStack[2] == 0,
        "32-bit waking vector stack: return address 0, two null arguments");
  Check(((UINTN)EntryStack & 3) == 0 && OnPeiStack((UINTN)EntryStack), "waking vector stack on the PEI stack");
  Check(CpuReadCs() == 0x10 && DataSegmentsAre(0x18), "segments as the executor returned");
  CheckResumeEnd();
  if (FailedChecks() != 0) FinishScenario();
  Print("[wake32] 32-bit waking vector reached\n");
  ExitQemu(TESTBED_EXIT_WAKE32);
}

// 32-bit halves: the executor's return, the waking vector's own stack, and the
// way down to real mode through the 16-bit segments of the test bed's GDT.
__asm__(
    ".text\n"
    ".globl BootScriptExecutorEntry\n"
    "BootScriptExecutorEntry:\n"
    "  movl %esp, %eax\n"
    "  pushl %eax\n"
    "  call ExecutorMain\n"

    ".globl ExecutorReturn\n"
    "ExecutorReturn:\n"                    // (State, AcpiS3Context)
    "  movl 4(%esp), %ebx\n"
    "  movl 8(%esp), %ecx\n"
    "  movl 18(%ebx), %esp\n"              // ResumeStack (low half)
    "  pushl %ebx\n"                       // PeiS3ResumeState
    "  pushl %ecx\n"                       // AcpiS3Context
    "  pushl $0\n"                         // return address
    "  movzwl 0(%ebx), %eax\n"             // ReturnSelector
    "  pushl %eax\n"
    "  pushl 10(%ebx)\n"                   // ResumeEntry (low half)
    "  lret\n"

    ".globl WakingVector32\n"
    "WakingVector32:\n"
    "  movl %esp, %eax\n"
    "  movl $(WakingVectorStack + 0x2000), %esp\n"
    "  pushl %eax\n"
    "  call WakingVector32Main\n"

    ".globl EnterRealMode\n"
    "EnterRealMode:\n"                     // (Vector); the test bed's GDT is loaded
    "  cli\n"
    "  movl 4(%esp), %eax\n"
    "  movl %eax, RealModeVector\n"
    "  ljmp $0x28, $ProtectedMode16\n"

    ".section .lowtext, \"awx\"\n"
    ".code16\n"
    "ProtectedMode16:\n"
    "  movw $0x30, %ax\n"
    "  movw %ax, %ds\n"
    "  movw %ax, %es\n"
    "  movw %ax, %fs\n"
    "  movw %ax, %gs\n"
    "  movw %ax, %ss\n"
    "  movl %cr0, %eax\n"
    "  andl $0x7FFFFFFE, %eax\n"           // PE and PG off
    "  movl %eax, %cr0\n"
    "  ljmp $0, $RealMode16\n"
    "RealMode16:\n"
    "  xorw %ax, %ax\n"
    "  movw %ax, %ds\n"
    "  movw %ax, %es\n"
    "  movw %ax, %fs\n"
    "  movw %ax, %gs\n"
    "  movw %ax, %ss\n"
    "  movw $0x7000, %sp\n"
    "  lidtl RealModeIdtr\n"               // the real-mode vector table at 0
    "  movl RealModeVector, %eax\n"
    "  movl %eax, %ebx\n"
    "  shrl $4, %ebx\n"
    "  andl $0xF, %eax\n"
    "  pushw %bx\n"                        // CS = vector >> 4
    "  pushw %ax\n"                        // IP = vector & 0xF
    "  lretw\n"

    // Prints the NUL-terminated text at DS:SI on the debug console; a far
    // call, so it serves code running with any CS. Clobbers AL, DX and SI.
    ".globl RealModePrint\n"
    "RealModePrint:\n"
    "  movw $" HW_ASM_TEXT(DEBUG_CONSOLE_PORT) ", %dx\n"
    "5:\n"
    "  lodsb\n"
    "  testb %al, %al\n"
    "  jz 6f\n"
    "  outb %al, %dx\n"
    "  jmp 5b\n"
    "6:\n"
    "  lretw\n"

    ".globl WakingVector16\n"
    "WakingVector16:\n"
    "  xorw %ax, %ax\n"
    "  movw %ax, %ds\n"
    "  smsw %ax\n"
    "  movw $Wake16Message, %si\n"
    "  testw $" HW_ASM_TEXT(CR0_PE) ", %ax\n"     // must be clear
    "  jz 1f\n"
    "  movw $Wake16Protected, %si\n"
    "1:\n"
    "  lcallw $0, $RealModePrint\n"
    "  movw $" HW_ASM_TEXT(DEBUG_EXIT_PORT) ", %dx\n"
    "  movl $" TESTBED_EXIT_TEXT(TESTBED_EXIT_WAKE16) ", %eax\n"
    "  smsw %bx\n"
    "  testw $1, %bx\n"
    "  jz 4f\n"
    "  movl $" TESTBED_EXIT_TEXT(TESTBED_EXIT_FAIL) ", %eax\n"
    "4:\n"
    "  outl %eax, %dx\n"
    "5:\n"
    "  hlt\n"
    "  jmp 5b\n"
    "Wake16Message:\n"
    "  .asciz \"[wake16] 16-bit waking vector reached in real mode\\r\\n\"\n"
    "Wake16Protected:\n"
    "  .asciz \"[pei] FAIL: 16-bit waking vector entered in protected mode\\r\\n\"\n"
    ".balign 4\n"
    "RealModeVector:\n"
    "  .long 0\n"
    "RealModeIdtr:\n"
    "  .word 0x3FF\n"
    "  .long 0\n"
    ".code32\n"
    ".text\n");
