// Multiboot header and entry, then the scenario named by "scenario=<name>" on
// the command line.
#include "machine/pei/core/BootInfo.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Descriptors.h"
#include "machine/pei/core/Multiboot.h"
#include "machine/pei/core/PeiStack.h"
#include "machine/pei/scenarios/Scenarios.h"
#include "support/BaseMemory.h"

extern "C" {
// Takes the machine from the Multiboot loader's entry state to one named scenario. The start code
// moves the image to its run address, sets up a stack and hands the loader's two registers to
// TestBedMain. That function copies the LowStart block into place, loads the descriptor tables,
// reads the scenario name, saves the boot information and runs the matching table row. A missing
// name, a failed save or an unknown scenario ends in ExitQemu with the failure code.
alignas(16) UINT8 TestBedStack[TESTBED_STACK_SIZE];
extern UINT8 LowStart[], LowEnd[], LowLoad[];
__attribute__((noreturn, used)) void TestBedMain(UINT32 Magic, const MultibootInfo *Info);
}

// Multiboot requires the three header words to sum to zero modulo 2^32, hence the negated third.
// The copy uses only ESI, EDI, ECX and EDX and no stack, since ESP is not set until TestBedRun.
// EBX is pushed before EAX so that Magic becomes the first argument and Info the second.
__asm__(
    ".section .multiboot, \"a\"\n"
    ".balign 4\n"
    ".long 0x1BADB002\n"                        // MULTIBOOT_HEADER_MAGIC
    ".long 0x00000003\n"                        // page-aligned modules, memory information
    ".long -(0x1BADB002 + 0x00000003)\n"
    // Runs where the boot loader put it: copies the code and data to where
    // they run (TestBed.ld says why), keeping EAX and EBX for TestBedMain.
    ".section .multiboot.start, \"ax\"\n"
    ".globl TestBedStart\n"
    "TestBedStart:\n"
    "  cli\n"
    "  cld\n"
    "  movl $ImageLoad, %esi\n"
    "  movl $ImageStart, %edi\n"
    "  movl $ImageEnd, %ecx\n"
    "  subl %edi, %ecx\n"
    "  rep movsb\n"
    "  movl $TestBedRun, %edx\n"
    "  jmp *%edx\n"
    ".text\n"
    "TestBedRun:\n"
    "  movl $(TestBedStack + 0x10000), %esp\n"  // the top of TestBedStack
    "  pushl %ebx\n"
    "  pushl %eax\n"
    "  call TestBedMain\n");
static_assert(TESTBED_STACK_SIZE == 0x10000, "the start code sets ESP to the top of TestBedStack");

namespace {

// Names are matched whole, and one longer than 31 characters could not match, because TestBedMain
// holds the requested name in 32 bytes.
constexpr Scenario Scenarios[] = {
    {"normal", RunNormalBoot},
    {"chipset", RunChipsetSetup},
    {"s3-32", RunResume32},
    {"s3-16", RunResume16},
    {"s3-script-error", RunResumeScriptError},
    {"s3-bad-facs", RunResumeBadFacs},
    {"s3-64bit-wake-halts", RunResumeWake64},
    {"s3-lock-box-damaged-halts", RunResumeLockBoxDamaged},
    {"s3-smm-other", RunResumeSmmNeither},
    {"s3-smm-32", RunResumeSmm32},
    {"s3-smm-64", RunResumeSmm64},
    {"s3-32-bench", RunResumeBench},
    {"s3-cycle-32", RunS3Cycle32},
    {"s3-cycle-16", RunS3Cycle16},
    {"s3-cycle-smm-32", RunS3CycleSmm32},
    {"s3-cycle-smm-64", RunS3CycleSmm64},
    {"s3-cycle-smm-apic-id", RunS3CycleSmmApicId},
    {"s3-cycle-x2apic", RunS3CycleX2Apic},
    {"s3-soak", RunS3Soak},
    {"no-router", RunWithoutRouter},
    {"linux", RunLinux},
    {"linux-soak", RunLinuxSoak},
    {"linux-smm", RunLinuxSmm},
    {"minimal-os", RunMinimalOs},
};

constexpr CHAR8 ScenarioKey[] = "scenario=";

// The value of "scenario=" on the command line, copied into Name.
BOOLEAN ScenarioName(const MultibootInfo *Info, CHAR8 *Name, UINTN NameSize) {
  if ((Info->Flags & MULTIBOOT_INFO_CMDLINE) == 0 || Info->CmdLine == 0) return FALSE;
  const CHAR8 *Line = (const CHAR8 *)Info->CmdLine;
  UINTN KeyLength = sizeof(ScenarioKey) - 1;
  for (; *Line != '\0'; Line++) {
    if (MemCompare(Line, ScenarioKey, KeyLength) != 0) continue;
    const CHAR8 *Value = Line + KeyLength;
    UINTN Length = 0;
    // The value ends at a space, at the end of the line or when only the terminator still fits:
    // "scenario=s3-32 quiet=1" yields "s3-32". An empty value still returns TRUE and later fails
    // as an unknown scenario.
    while (Value[Length] != '\0' && Value[Length] != ' ' && Length + 1 < NameSize) {
      Name[Length] = Value[Length];
      Length++;
    }
    Name[Length] = '\0';
    return TRUE;
  }
  return FALSE;
}

}  // namespace

void TestBedMain(UINT32 Magic, const MultibootInfo *Info) {
  MemCopy(LowStart, LowLoad, (UINTN)(LowEnd - LowStart));
  LoadDescriptorTables();
  CHAR8 Name[32] = "";
  // Magic is tested first because Info points to Multiboot data only if such a loader started the
  // image.
  if (Magic != MULTIBOOT_BOOTLOADER_MAGIC || !ScenarioName(Info, Name, sizeof(Name))) {
    Print("[pei] PEI test bed: no multiboot command line with scenario=<name>\n");
    ExitQemu(TESTBED_EXIT_FAIL);
  }
  Print("[pei] PEI test bed, scenario %a\n", Name);
  // Later boots of the run (after a wake) find the modules through this copy.
  if (!SaveBootInfo(Info)) ExitQemu(TESTBED_EXIT_FAIL);
  SetConsoleQuiet(CommandLineNumber("quiet=", 0) != 0);
  for (const Scenario &Entry : Scenarios) {
    // Equal lengths are required so that "linux" does not also select "linux-smm".
    if (AsciiStringLength(Entry.Name) == AsciiStringLength(Name) &&
        MemCompare(Entry.Name, Name, AsciiStringLength(Name)) == 0) {
      Entry.Run(SavedBootInfo());
      FinishScenario();
    }
  }
  Print("[pei] unknown scenario\n");
  ExitQemu(TESTBED_EXIT_FAIL);
}
