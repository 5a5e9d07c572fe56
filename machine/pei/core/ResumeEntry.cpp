// The re-entry stub (in .lowtext, run at its linked address below 1 MiB) and
// its protected-mode half.
#include "machine/pei/core/ResumeEntry.h"

#include "machine/pei/core/Console.h"
#include "machine/pei/core/Descriptors.h"
#include "machine/pei/core/PeiStack.h"

extern "C" {
// Brings the processor from the real-mode waking vector back to C++ code. The stub records the
// time stamp counter, loads EBX with ResumeMain and falls through into RealToProtected16, which
// switches modes and jumps to EBX on a fresh stack. ResumeMain then reloads the descriptor tables
// and runs the continuation, which must have been set before the sleep.
void ResumeEntry16(void);
__attribute__((noreturn, used)) void ResumeMain(void);
// Written by the stub in real mode.
extern UINT32 ResumeTscLow, ResumeTscHigh;
}

namespace {
ResumeContinuation mContinuation;
UINTN mWakes;
}  // namespace

UINT32 ResumeEntryVector(void) { return (UINT32)(UINTN)ResumeEntry16; }

void SetResumeContinuation(ResumeContinuation Continuation) { mContinuation = Continuation; }

// Joins the two halves the stub stored: high 2 and low 5 give 0x200000005.
UINT64 ResumeEntryTimeStamp(void) { return ((UINT64)ResumeTscHigh << 32) | ResumeTscLow; }

void ResumeMain(void) {
  LoadDescriptorTables();
  SetServicesSlot(nullptr);
  mWakes++;
  Print("[pei] re-entry stub: protected mode again after wake %d\n", mWakes);
  ResumeContinuation Continue = mContinuation;
  // Cleared before the call so that each continuation serves one wake; a further wake without a
  // new one ends in the failure below.
  mContinuation = nullptr;
  if (Continue == nullptr) {
    PrintFailure("[pei] FAIL: a wake nobody prepared for\n");
    ExitQemu(TESTBED_EXIT_FAIL);
  }
  Continue();
  PrintFailure("[pei] FAIL: the resume continuation returned\n");
  ExitQemu(TESTBED_EXIT_FAIL);
}

// The assembly spells the size as a literal, so a changed TESTBED_STACK_SIZE must stop the build
// here.
static_assert(TESTBED_STACK_SIZE == 0x10000, "the stub sets ESP to the top of TestBedStack");

// DS is zeroed before the first store because the stub's data is addressed by linked offsets. EBX
// must survive the mode switch, which is why the shared part uses only EAX. The far jump after
// setting PE loads a 32-bit code segment, and the data segments and ESP follow before any stack
// use.
__asm__(
    ".section .lowtext, \"awx\"\n"
    ".code16\n"
    ".globl ResumeEntry16\n"
    "ResumeEntry16:\n"                     // real mode, CS:IP = vector >> 4 : vector & 0xF
    "  cli\n"
    "  cld\n"
    "  ljmp $0, $1f\n"                     // CS 0: offsets are the linked addresses
    "1:\n"
    "  xorw %ax, %ax\n"
    "  movw %ax, %ds\n"
    "  movw %ax, %ss\n"
    "  movw $0x7000, %sp\n"
    "  rdtsc\n"
    "  movl %eax, ResumeTscLow\n"
    "  movl %edx, ResumeTscHigh\n"
    "  movl $ResumeMain, %ebx\n"
    ".globl RealToProtected16\n"
    "RealToProtected16:\n"
    "  lgdtl ResumeGdtr\n"
    "  movl %cr0, %eax\n"
    "  andl $0x9FFFFFFF, %eax\n"           // caches on: CD and NW off
    "  orl $1, %eax\n"                     // PE
    "  movl %eax, %cr0\n"
    "  ljmpl $0x10, $ProtectedEntry32\n"
    ".balign 4\n"
    ".globl ResumeTscLow\n"
    "ResumeTscLow:\n"
    "  .long 0\n"
    ".globl ResumeTscHigh\n"
    "ResumeTscHigh:\n"
    "  .long 0\n"
    "ResumeGdtr:\n"
    "  .word 55\n"                         // TESTBED_GDT_SIZE - 1
    "  .long TestBedGdtTable\n"
    ".code32\n"
    ".text\n"
    "ProtectedEntry32:\n"
    "  movl $0x18, %eax\n"
    "  movw %ax, %ds\n"
    "  movw %ax, %es\n"
    "  movw %ax, %fs\n"
    "  movw %ax, %gs\n"
    "  movw %ax, %ss\n"
    "  movl $(TestBedStack + 0x10000), %esp\n"
    "  jmp *%ebx\n"

    ".globl RestartOnPeiStack\n"
    "RestartOnPeiStack:\n"                 // (Continue)
    "  movl 4(%esp), %ebx\n"
    "  movl $(TestBedStack + 0x10000), %esp\n"
    "  jmp *%ebx\n");
// A GDTR limit is the last valid byte: seven 8-byte descriptors take 56 bytes, hence 55.
static_assert(TESTBED_GDT_SIZE - 1 == 55, "the stub's GDTR limit");
