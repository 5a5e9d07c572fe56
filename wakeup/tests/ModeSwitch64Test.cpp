// The 64-bit part of X86EnablePaging64, run for real: a 32-bit process on a
// 64-bit kernel can far-jump into the kernel's 64-bit user code segment. The
// test enters the continuation from 64-bit mode with a chosen upper half of
// RSP (which the processor leaves undefined after the switch from
// compatibility mode) and lets a 64-bit stand-in record what it was called
// with. Each run is a child process, so a fault is one failed case.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

extern "C" {
void CpuPaging64Continuation(void);  // support/ia32/StackSwitch.inc, host build

struct __attribute__((packed)) FarPointer32 {
  uint32_t offset;
  uint16_t selector;
};
uint64_t gPaging64Seen[4];  // RBX, RCX, RDX, RSP at the 64-bit entry
FarPointer32 gPaging64Back, gPaging64ProbeBack;
void TestbedEnterPaging64Continuation(uint32_t frame, uint32_t rspUpperHalf);
void TestbedPaging64EntryStandIn(void);
void TestbedPaging64Landing(void);
void TestbedPaging64Probe(void);
void TestbedPaging64ProbeLanding(void);
void TestbedPaging64Landed(void);
}

// 0x33: the 64-bit user code segment of a 64-bit Linux kernel.
__asm__(
    ".text\n"
    ".globl TestbedEnterPaging64Continuation\n"
    "TestbedEnterPaging64Continuation:\n"  // (frame, upper half of RSP)
    "  movl 4(%esp), %edi\n"
    "  movl 8(%esp), %esi\n"
    "  call 1f\n"
    "1: popl %eax\n"
    "  addl $(2f - 1b), %eax\n"
    "  pushl $0x33\n"
    "  pushl %eax\n"
    "  lret\n"
    "2:\n"                                  // 64-bit from here
    "  .byte 0x89, 0xFF\n"                  // mov edi, edi
    "  .byte 0x89, 0xF6\n"                  // mov esi, esi
    "  .byte 0x48, 0xC1, 0xE6, 0x20\n"      // shl rsi, 32
    "  .byte 0x48, 0x09, 0xF7\n"            // or rdi, rsi
    "  .byte 0x48, 0x89, 0xFC\n"            // mov rsp, rdi
    "  jmp CpuPaging64Continuation\n"       // E9 rel32 means the same in 64-bit mode

    ".globl TestbedPaging64EntryStandIn\n"
    "TestbedPaging64EntryStandIn:\n"        // 64-bit, called with CALL RBX
    "  .byte 0x48, 0x89, 0x1D\n  .long gPaging64Seen + 0 - . - 4\n"   // mov [rip+], rbx
    "  .byte 0x48, 0x89, 0x0D\n  .long gPaging64Seen + 8 - . - 4\n"   // mov [rip+], rcx
    "  .byte 0x48, 0x89, 0x15\n  .long gPaging64Seen + 16 - . - 4\n"  // mov [rip+], rdx
    "  .byte 0x48, 0x89, 0x25\n  .long gPaging64Seen + 24 - . - 4\n"  // mov [rip+], rsp
    "  .byte 0xFF, 0x2D\n  .long gPaging64Back - . - 4\n"            // ljmp *[rip+]

    ".globl TestbedPaging64Landing\n"
    "TestbedPaging64Landing:\n"             // 32-bit again, on the stand-in's stack
    "  andl $-16, %esp\n"
    "  call TestbedPaging64Landed\n"
    "  hlt\n"

    ".globl TestbedPaging64Probe\n"
    "TestbedPaging64Probe:\n"               // into 64-bit mode and straight back
    "  call 1f\n"
    "1: popl %eax\n"
    "  addl $(2f - 1b), %eax\n"
    "  pushl $0x33\n"
    "  pushl %eax\n"
    "  lret\n"
    "2:\n"
    "  .byte 0xFF, 0x2D\n  .long gPaging64ProbeBack - . - 4\n"
    ".globl TestbedPaging64ProbeLanding\n"
    "TestbedPaging64ProbeLanding:\n"
    "  ret\n");

struct Paging64Seen {
  uint64_t rbx, rcx, rdx, rsp;
};
static Paging64Seen *gShared;  // a shared page: the child's findings for the parent

extern "C" void TestbedPaging64Landed(void) {
  memcpy(gShared, gPaging64Seen, sizeof *gShared);
  _exit(0);
}

namespace wakeup_test {
namespace {

using Seen = Paging64Seen;

uint16_t CodeSelector() {
  uint16_t cs;
  __asm__ volatile("movw %%cs, %0" : "=r"(cs));
  return cs;
}
uint32_t Address(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Runs fn in a child process, bounded in time; returns its wait status. The
// child drops the test main's crash and watchdog handlers: returning from one
// reloads only ESP, which would repair a wrong RSP and hide the fault, so a
// fault or the alarm must kill the child with its signal.
int InChild(void (*fn)(void *), void *context) {
  pid_t pid = fork();
  if (pid == 0) {
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGALRM}) signal(sig, SIG_DFL);
    stack_t none = {};
    none.ss_flags = SS_DISABLE;
    sigaltstack(&none, nullptr);
    alarm(10);
    fn(context);
    _exit(99);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string Describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

// The arguments as X86EnablePaging64's far return leaves them.
struct __attribute__((packed)) Frame {
  uint64_t entryPoint, context1, context2, newStack;
};
alignas(16) uint8_t gStandInStack[0x10000];
Frame gFrame;

TEST(ModeSwitch64Test, TheContinuationPopsItsArgumentsThroughTheZeroExtendedEsp) {
  gPaging64ProbeBack = {Address(reinterpret_cast<void *>(TestbedPaging64ProbeLanding)), CodeSelector()};
  int probe = InChild([](void *) {
    TestbedPaging64Probe();
    _exit(0);
  }, nullptr);
  if (!WIFEXITED(probe) || WEXITSTATUS(probe) != 0) {
    GTEST_SKIP() << "no 64-bit code segment for this process (" << Describe(probe) << ")";
  }

  gShared = static_cast<Seen *>(
      mmap(nullptr, sizeof(Seen), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(gShared, MAP_FAILED);
  gPaging64Back = {Address(reinterpret_cast<void *>(TestbedPaging64Landing)), CodeSelector()};
  const uint32_t newStack = Address(gStandInStack + sizeof gStandInStack);
  gFrame = {Address(reinterpret_cast<void *>(TestbedPaging64EntryStandIn)), 0x1122334455667788ull,
            0x99AABBCCDDEEFF00ull, newStack};

  for (uint32_t upperHalf : {0u, 0x1234u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << "upper half of RSP 0x" << std::hex << upperHalf);
    memset(gShared, 0, sizeof *gShared);
    static uint32_t upper;
    upper = upperHalf;
    int status = InChild([](void *) { TestbedEnterPaging64Continuation(Address(&gFrame), upper); }, nullptr);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the 64-bit continuation did not reach its entry point: " << Describe(status);
    EXPECT_EQ(gShared->rbx, gFrame.entryPoint);
    EXPECT_EQ(gShared->rcx, 0x1122334455667788ull);
    EXPECT_EQ(gShared->rdx, 0x99AABBCCDDEEFF00ull);
    EXPECT_EQ(gShared->rsp, uint64_t(newStack) - 0x20 - 8);  // home area, then the call
  }
  munmap(gShared, sizeof(Seen));
}

}  // namespace
}  // namespace wakeup_test
