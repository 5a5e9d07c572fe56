// Single-instruction wrappers, the resume GDT and the two mode-switch
// primitives. The stack switch runs for real.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "support/Debug.h"
#include "fakes/ProcessorDouble.h"
#include "wakeup/CpuPrimitives.h"
#include "wakeup/ResumeGdt.h"
#include "wakeup/tests/StandInStack.h"

namespace wakeup_test {
namespace {

using fakes::Op;
using fakes::Operation;

class CpuPrimitivesTest : public ::testing::Test {
 protected:
  // cpu is built anew for each test, but mDebugPort is not a member of the fixture and would carry
  // its state from one test into the next.
  void SetUp() override {
    mDebugPort = {};
    cpu.cpuid[1] = {};
  }
  fakes::ProcessorDouble cpu;
};

// File scope, because the entry body captures nothing and runs on another stack: it leaves its
// findings in gEntry and returns through gBack.
jmp_buf gBack;
EntryRecord gEntry;

// Control goes from setjmp into SwitchStack, on to stub 1 and the body below on the new stack, and
// back by longjmp to the old stack, where the expectations run.
TEST_F(CpuPrimitivesTest, SwitchStackStartsTheEntryLikeACallWithAZeroReturnAddress) {
  alignas(16) static uint32_t stack[0x4000];  // the entry's frames go below NewStack
  // The entry must leave by longjmp: its return address is 0, so an ordinary return would jump to
  // address 0. gEntry is filled first, since nothing after the jump runs.
  gFakeEntryBody = [](unsigned which, uintptr_t esp) {
    gEntry = ReadEntry(which, esp);
    longjmp(gBack, 1);
  };
  // The array has 0x4000 words. Word 0x3F00 lies at byte offset 0xFC00, a multiple of 16, and word
  // 0x3F01 at 0xFC04, a multiple of 4 only. About 63 KiB below stay free for the entry's frames.
  for (unsigned top : {0x3F00u, 0x3F01u}) {  // 16-byte aligned, and only 4-byte aligned
    SCOPED_TRACE(top);
    std::fill(stack + top, std::end(stack), 0xDEADBEEF);  // below is the entry's (ASan marks its frames)
    uint32_t *newStack = &stack[top];
    // Cleared in each round, so that the second cannot pass on what the first one left.
    gEntry = {};
    // The first return gives 0 and makes the switch; the longjmp makes it return 1 and skips the
    // block. newStack is set before setjmp and not changed after it, so its value still holds
    // after the jump.
    if (setjmp(gBack) == 0) {
      SwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(gFakeStackEntry[1]),
                  reinterpret_cast<void *>(0x1111), reinterpret_cast<void *>(0x2222), newStack);
      FAIL() << "SwitchStack returned";
    }
    EXPECT_EQ(gEntry.which, 1u);
    // Three 4-byte words are pushed: the return address at esp, context1 at esp + 4 and context2
    // at esp + 8. With top 0x3F00 they fill stack[0x3EFD] to stack[0x3EFF].
    EXPECT_EQ(gEntry.esp, reinterpret_cast<uintptr_t>(newStack) - 12);
    EXPECT_EQ(gEntry.returnAddress, 0u);
    EXPECT_EQ(gEntry.context1, 0x1111u);
    EXPECT_EQ(gEntry.context2, 0x2222u);
    EXPECT_EQ(stack[top], 0xDEADBEEFu);  // nothing at or above NewStack is touched
  }
}

// Each case breaks one rule only, so the printed expression tells which check stopped the call.
TEST_F(CpuPrimitivesTest, SwitchStackChecksItsArgumentsBeforeSwitching) {
  struct Case {
    uintptr_t entry, stack;
    const char *text;
  } cases[] = {
      {0, 0x1000, "EntryPoint != ((void *) 0)"},
      {gFakeStackEntry[0], 0, "NewStack != ((void *) 0)"},
      {gFakeStackEntry[0], 0x1001, "((UINTN)NewStack & (sizeof(UINTN) - 1)) == 0"},
      {gFakeStackEntry[0], 0x1002, "((UINTN)NewStack & (sizeof(UINTN) - 1)) == 0"},
      {gFakeStackEntry[0], 0x1003, "((UINTN)NewStack & (sizeof(UINTN) - 1)) == 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    cpu.console.clear();
    EXPECT_THROW(SwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(c.entry), nullptr, nullptr,
                             reinterpret_cast<void *>(c.stack)),
                 fakes::Halted);
    // The leading "): " and the line end pin the whole expression, so a longer condition that
    // merely contains this text does not match.
    EXPECT_NE(cpu.console.find(std::string("): ") + c.text + "\r\n"), std::string::npos)
        << cpu.console;
    // Released by a debugger, the check returns instead of switching (in a
    // child process, since a switch to such a stack would be fatal).
    static Case current;
    current = c;
    // The child works on a copy of memory: releaseHalt set there stays unset in the parent, where
    // the next case must throw again.
    pid_t pid = fork();
    if (pid == 0) {
      // Ends a child that hangs in a bad switch, so that waitpid below returns.
      alarm(10);
      cpu.releaseHalt = true;
      SwitchStack(reinterpret_cast<SWITCH_STACK_ENTRY_POINT>(current.entry), nullptr, nullptr,
                  reinterpret_cast<void *>(current.stack));
      // Reached only if SwitchStack returned. _exit leaves at once, without running the parent's
      // exit handlers or flushing its buffered output a second time.
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A crash or the alarm ends the child by a signal, which makes WIFEXITED false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a released check went on into the switch: wait status 0x" << std::hex << status;
  }
}

// The double records the arguments in paging64 and throws Transferred in place of leaving 32-bit
// mode.
TEST_F(CpuPrimitivesTest, EnablePaging64PassesAllFiveArgumentsOrAsserts) {
  // The low 32 bits of 0x4400000000 are zero, so a stack check on the low half alone would halt
  // here. The entry point 0x500000000 further down does the same for the other check.
  EXPECT_THROW(X86EnablePaging64(0x38, 0x1234567890ull, 0xAABBCCDD11ull, 0x77, 0x4400000000ull),
               fakes::Transferred);
  ASSERT_TRUE(cpu.paging64.has_value());
  EXPECT_EQ(cpu.paging64->cs, 0x38);
  EXPECT_EQ(cpu.paging64->entryPoint, 0x1234567890ull);
  EXPECT_EQ(cpu.paging64->context1, 0xAABBCCDD11ull);
  EXPECT_EQ(cpu.paging64->context2, 0x77ull);
  EXPECT_EQ(cpu.paging64->newStack, 0x4400000000ull);

  // Both checks look at all 64 bits.
  EXPECT_THROW(X86EnablePaging64(0x38, 0x500000000ull, 1, 2, 0x1000), fakes::Transferred);
  EXPECT_EQ(cpu.paging64->entryPoint, 0x500000000ull);
  EXPECT_EQ(cpu.console, "");

  EXPECT_THROW(X86EnablePaging64(0x38, 0, 1, 2, 0x1000), fakes::Halted);
  EXPECT_NE(cpu.console.find("): EntryPoint != 0\r\n"), std::string::npos);
  cpu.console.clear();
  EXPECT_THROW(X86EnablePaging64(0x38, 0x1000, 1, 2, 0), fakes::Halted);
  EXPECT_NE(cpu.console.find("): NewStack != 0\r\n"), std::string::npos);

  // Released by a debugger, a check returns without leaving 32-bit mode.
  cpu.releaseHalt = true;
  // Drops the transfer recorded above, which would otherwise fail the last expectation.
  cpu.paging64.reset();
  X86EnablePaging64(0x38, 0, 1, 2, 0x1000);
  X86EnablePaging64(0x38, 0x1000, 1, 2, 0);
  EXPECT_FALSE(cpu.paging64.has_value());
}

TEST_F(CpuPrimitivesTest, InterruptStateIsSavedAndPutBackAsAsked) {
  cpu.interruptsEnabled = true;
  EXPECT_EQ(DisableInterruptsSaving(), TRUE);
  EXPECT_FALSE(cpu.interruptsEnabled);
  // A nested save reports FALSE, so an inner caller that restores what it was given leaves
  // interrupts off for the outer one.
  EXPECT_EQ(DisableInterruptsSaving(), FALSE);
  EXPECT_EQ(RestoreInterruptState(FALSE), FALSE);
  EXPECT_FALSE(cpu.interruptsEnabled);  // FALSE keeps them off though they were on before
  EXPECT_EQ(RestoreInterruptState(TRUE), TRUE);
  EXPECT_TRUE(cpu.interruptsEnabled);
  // 0x202 is the interrupt flag, 0x200, plus bit 1, which is set in EFLAGS at all times; with the
  // flag off 0x2 remains. The third Cli comes from RestoreInterruptState(FALSE), which executes
  // one even though interrupts are off already.
  std::vector<Operation> expected = {{Op::ReadEflags, 0x202}, {Op::Cli}, {Op::ReadEflags, 0x2},
                                     {Op::Cli},               {Op::Cli}, {Op::Sti}};
  EXPECT_EQ(cpu.trace, expected);
}

// A null pointer skips its register, and the return value is the leaf asked for. The trace shows
// one CPUID for each call, however many outputs are wanted.
TEST_F(CpuPrimitivesTest, CpuidStoresOnlyWhereAsked) {
  cpu.cpuid[7] = {1, 2, 3, 4};
  cpu.cpuidEx[{0xB, 1}] = {5, 6, 7, 8};
  EXPECT_EQ(CpuidLeaf(7, nullptr, nullptr, nullptr, nullptr), 7u);
  UINT32 a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(CpuidLeaf(7, nullptr, &b, nullptr, &d), 7u);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(d, 4u);
  EXPECT_EQ(CpuidLeafEx(0xB, 1, &a, &b, &c, &d), 0xBu);
  EXPECT_EQ(a + b + c + d, 5u + 6 + 7 + 8);
  std::vector<Operation> expected = {{Op::Cpuid, 7}, {Op::Cpuid, 7}, {Op::Cpuid, 0xB, 1}};
  EXPECT_EQ(cpu.trace, expected);
}

TEST_F(CpuPrimitivesTest, PortAndMemoryAccessesAreSingleAndExactlyTheirWidth) {
  uint32_t reg = 0x11223344;
  // Port and memory handlers share reg, so the 0x80000000 written through the port is what the
  // memory read then returns.
  cpu.AttachPorts(0xCF8, 0xCF8, [&](uint16_t, unsigned) { return reg; },
                  [&](uint16_t, unsigned, uint32_t v) { reg = v; });
  cpu.AttachMmio(0xFEC00000, 0xFEC00FFF, [&](uint32_t) { return reg; },
                 [&](uint32_t, uint32_t v) { reg = v; });
  EXPECT_EQ(PortRead32(0xCF8), 0x11223344u);
  EXPECT_EQ(PortWrite32(0xCF8, 0x80000000), 0x80000000u);
  EXPECT_EQ(MemRead32(0xFEC00010), 0x80000000u);
  EXPECT_EQ(MemWrite32(0xFEC00010, 7), 7u);
  std::vector<Operation> expected = {{Op::IoRead, 0xCF8, 0x11223344, 32},
                                     {Op::IoWrite, 0xCF8, 0x80000000, 32},
                                     {Op::MmioRead, 0xFEC00010, 0x80000000, 32},
                                     {Op::MmioWrite, 0xFEC00010, 7, 32}};
  EXPECT_EQ(cpu.trace, expected);
}

TEST_F(CpuPrimitivesTest, MisalignedMemoryAccessAssertsWithoutAccessing) {
  EXPECT_THROW(MemRead32(0xFEC00002), fakes::Halted);
  EXPECT_NE(cpu.console.find("): (Address & 3) == 0\r\n"), std::string::npos) << cpu.console;
  EXPECT_THROW(MemWrite32(0xFEC00001, 1), fakes::Halted);
  for (uint32_t offset : {1u, 2u, 3u}) {
    SCOPED_TRACE(offset);
    EXPECT_THROW(MemRead32(0xFEC00010 + offset), fakes::Halted);
    EXPECT_THROW(MemWrite32(0xFEC00010 + offset, 1), fakes::Halted);
  }
  // The check comes before the access: no read or write reached the bus in any of the eight calls
  // above.
  EXPECT_EQ(cpu.Count(Op::MmioRead) + cpu.Count(Op::MmioWrite), 0u);

  // A multiple of 4 that is not one of 8 is aligned enough.
  uint32_t reg = 5;
  cpu.AttachMmio(0xFEC00000, 0xFEC00FFF, [&](uint32_t) { return reg; }, [&](uint32_t, uint32_t v) { reg = v; });
  EXPECT_EQ(MemRead32(0xFEC00014), 5u);
  EXPECT_EQ(MemWrite32(0xFEC00014, 6), 6u);
  EXPECT_EQ(reg, 6u);
}

TEST_F(CpuPrimitivesTest, ResumeGdtIsTheFlatTableOfNineDescriptors) {
  const UINT64 expected[] = {0,
                             0,
                             0x00CF9B000000FFFFull,
                             0x00CF93000000FFFFull,
                             0,
                             0x008F9B000000FFFFull,
                             0x008F93000000FFFFull,
                             0x00AF9B000000FFFFull,
                             0};
  ASSERT_EQ(sizeof(ResumeGdt), sizeof expected);
  // A selector is the index times 8: 0x18, which LoadResumeGdt puts in the data segments, is entry
  // 3, and the 0x38 given to X86EnablePaging64 is entry 7.
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(ResumeGdt[i], expected[i]) << "selector " << i * 8;
  // The operand of LGDT is a 16-bit limit followed directly by a 32-bit base. The limit is the
  // size less one: 9 * 8 - 1 = 71 = 0x47.
  const uint8_t *image = reinterpret_cast<const uint8_t *>(&mResumeGdtr);
  EXPECT_EQ(image[0] | image[1] << 8, 0x47);
  uint32_t base;
  memcpy(&base, image + 2, 4);
  EXPECT_EQ(base, reinterpret_cast<uintptr_t>(ResumeGdt));
}

// Interrupts stay off from before Lgdt until the segments are reloaded, so no handler runs while
// the segment registers still hold what the old table gave them. The final step depends on the
// state found at the start.
TEST_F(CpuPrimitivesTest, LoadResumeGdtReloadsDataSegmentsWithInterruptsOff) {
  for (bool enabled : {true, false}) {
    cpu.trace.clear();
    cpu.interruptsEnabled = enabled;
    LoadResumeGdt();
    uint32_t base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ResumeGdt));
    std::vector<Operation> expected = {{Op::ReadEflags, enabled ? 0x202u : 0x2u},
                                       {Op::Cli},
                                       {Op::Lgdt, base, 0x47},
                                       {Op::LoadDataSegments, 0x18},
                                       {enabled ? Op::Sti : Op::Cli}};
    EXPECT_EQ(cpu.trace, expected);
    EXPECT_EQ(cpu.dataSelector, 0x18);
    EXPECT_EQ(cpu.interruptsEnabled, enabled);
  }
}

}  // namespace
}  // namespace wakeup_test
