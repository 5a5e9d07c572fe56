/*
 * Hand-written 32-bit assembly lets a test call a function on a stack it supplies, and gives code
 * that switches stacks by itself somewhere to land. Each landing stub passes its number and its
 * entry ESP to one C function, which hands them to the hook the running test has set.
 */
#include "fakes/FixtureStackCall.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
void (*gFakeEntryBody)(unsigned Which, uintptr_t EntryEsp);
// There is no frame to return or throw to from here: a wrong entry ends the
// process, with a line that names it.
void FakeStackEntryBody(unsigned Which, uintptr_t EntryEsp) {
  if (gFakeEntryBody == nullptr) {
    fprintf(stderr, "stack entry %u entered with ESP 0x%x, but no test expects a stack switch now\n", Which,
            static_cast<unsigned>(EntryEsp));
    abort();
  }
  gFakeEntryBody(Which, EntryEsp);
  fprintf(stderr, "the body of stack entry %u returned; it must leave with longjmp\n", Which);
  abort();
}
void FakeStackEntry0(void);
void FakeStackEntry1(void);
void FakeStackEntry2(void);
void FakeStackEntry3(void);
}

const uintptr_t gFakeStackEntry[TESTBED_STACK_ENTRIES] = {
    reinterpret_cast<uintptr_t>(FakeStackEntry0), reinterpret_cast<uintptr_t>(FakeStackEntry1),
    reinterpret_cast<uintptr_t>(FakeStackEntry2), reinterpret_cast<uintptr_t>(FakeStackEntry3)};

// ESP is copied before the pushes, so the body sees the address of the return-address slot. The
// pushes follow cdecl order, last argument first.
#define STACK_ENTRY(N)                          \
  ".globl FakeStackEntry" #N "\n"            \
  ".type FakeStackEntry" #N ", @function\n"  \
  "FakeStackEntry" #N ":\n"                  \
  "  movl %esp, %eax\n"                         \
  "  pushl %eax\n"                              \
  "  pushl $" #N "\n"                           \
  "  call FakeStackEntryBody\n"              \
  "  hlt\n"

// EBP keeps addressing the old frame after ESP moves, so both contexts can still be fetched. As
// cdecl preserves EBP, it also restores ESP. With Stack 0x1000, Context2 lands at 0xFFC and
// Context1 at 0xFF8.
__asm__(
    ".text\n"
    ".globl FakeCallOnStack\n"
    ".type FakeCallOnStack, @function\n"
    "FakeCallOnStack:\n"
    ".cfi_startproc\n"
    "  pushl %ebp\n"
    ".cfi_def_cfa_offset 8\n"
    ".cfi_offset %ebp, -8\n"
    "  movl %esp, %ebp\n"
    ".cfi_def_cfa_register %ebp\n"
    "  movl 8(%ebp), %eax\n"    // Entry
    "  movl 12(%ebp), %esp\n"   // Stack
    "  pushl 20(%ebp)\n"        // Context2
    "  pushl 16(%ebp)\n"        // Context1
    "  call *%eax\n"
    "  movl %ebp, %esp\n"
    "  popl %ebp\n"
    ".cfi_def_cfa %esp, 4\n"
    "  ret\n"
    ".cfi_endproc\n"
    ".size FakeCallOnStack, .-FakeCallOnStack\n"
    STACK_ENTRY(0) STACK_ENTRY(1) STACK_ENTRY(2) STACK_ENTRY(3));
