// Linux sleeps and Wakeup brings it back. The first boot plays the normal
// boot (PEI dispatch, then the DXE phase: lock boxes and resume records),
// copies the ACPI tables for the OS and boots Debian's kernel, whose /init
// suspends to RAM. The BIOS's resume path enters the test bed's re-entry
// stub; the resume boot dispatches the images again and Wakeup goes to the
// waking vector Linux wrote into the test bed's FACS.
#include "machine/pei/core/BootInfo.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/PeiBoot.h"
#include "machine/pei/core/ResumeBoot.h"
#include "machine/pei/core/ResumeEntry.h"
#include "machine/pei/os/AcpiTables.h"
#include "machine/pei/os/LinuxBoot.h"
#include "machine/pei/platform/LockBoxWriter.h"
#include "machine/pei/platform/PmBlock.h"
#include "machine/pei/platform/ResumeRecords.h"
#include "machine/pei/platform/ResumeStandIns.h"
#include "machine/pei/platform/SleepControl.h"
#include "machine/pei/platform/SmmPlatform.h"
#include "machine/pei/platform/SmramLayout.h"
#include "machine/pei/scenarios/Scenarios.h"
#include "machine/pei/scenarios/SmmVariants.h"
#include "support/BaseMemory.h"
#include "support/Print.h"

namespace {

// The resume records of the DXE phase, and the test bed's FACS.
constexpr UINTN AcpiS3ContextHome = 0x00900000;
constexpr UINTN ExecutorHome = 0x00900100;
constexpr UINTN FacsHome = 0x00900200;       // FACS: 64-byte aligned
constexpr UINTN PlatformBoxHome = 0x00900400;
constexpr UINT32 PlatformBoxLength = 64;
constexpr EFI_GUID PlatformBoxTag = {0xE7A1B0C5, 0x5555, 0x4EEE, {1, 2, 3, 4, 5, 6, 7, 8}};

// Linux's side of memory: everything from 32 MiB up is the OS's; below,
// the test bed, its HOB list, the images, the store, the records and the
// pieces handed to the kernel stay reserved (and the first 64 KiB, where the
// re-entry stub and the real-mode stacks live).
constexpr UINTN OsMemoryStart = 0x02000000;
constexpr E820Range Reserved[] = {
    {0x00000000, 0x00010000, E820_RESERVED},
    {0x00100000, OsMemoryStart - 0x00100000, E820_RESERVED},
};
constexpr UINTN BootParamsHome = 0x01E00000;
constexpr UINTN CommandLineHome = 0x01E01000;
constexpr UINTN AcpiCopyHome = 0x01E10000;
constexpr UINTN AcpiCopySize = 0x00040000;
LinuxLayout Layout = {OsMemoryStart, 0x08000000, BootParamsHome, CommandLineHome, Reserved, ARRAY_COUNT(Reserved),
                      {0, 0, E820_RESERVED}};
const SmmVariant *mSmm;
constexpr CHAR8 KernelFile[] = "bzImage";
constexpr CHAR8 InitrdFile[] = "initramfs.cpio.gz";
constexpr CHAR8 KernelCommandLine[] = "console=ttyS0 no_console_suspend loglevel=8";
// The endurance run: /init takes wake=qmp and cycles=N from its environment
// (the kernel hands it the words it does not know).
constexpr CHAR8 SoakCommandLine[] = "console=ttyS0 no_console_suspend loglevel=8 wake=qmp cycles=%d";
CHAR8 mSoakCommandLine[sizeof(SoakCommandLine) + 16];

constexpr JournalEntry ResumeJournal[] = {
    {EFI_PROGRESS_CODE, 0x03031005, 0},   // boot script executor started
    {EFI_PROGRESS_CODE, 0x03031006, 0},   // OS wake
};

// Kept in the test bed's memory across the sleeps.
LinuxKernel mKernel;
const PmBlock *mBlock;
UINT16 mFadtPmBase;
UINT32 mWake;
MultibootModule mFirmwareModules[BOOT_INFO_MAX_MODULES];
CHAR8 mFirmwareModuleNames[BOOT_INFO_MAX_MODULES][128];

UINT8 PlatformByte(UINTN Index) { return (UINT8)(0x5A ^ (Index * 13)); }
UINT8 SpoiledByte(UINT32 Wake) { return (UINT8)(0xE0 + Wake); }

BOOLEAN NamesLinuxFile(const CHAR8 *Path) {
  const CHAR8 *const LinuxFiles[] = {KernelFile, InitrdFile};
  for (const CHAR8 *Name : LinuxFiles) {
    UINTN PathLength = AsciiStringLength(Path), NameLength = AsciiStringLength(Name);
    if (PathLength >= NameLength && MemCompare(Path + PathLength - NameLength, Name, NameLength) == 0) return TRUE;
  }
  return FALSE;
}

// The resume boots reload and check the firmware's modules only: the
// kernel's files are Linux's business and lie where the HOB list goes.
BOOLEAN KeepFirmwareModules(const MultibootInfo *Info) {
  MultibootInfo Kept = *Info;
  Kept.ModsCount = 0;
  Kept.ModsAddr = (UINT32)(UINTN)mFirmwareModules;
  const auto *List = (const MultibootModule *)Info->ModsAddr;
  for (UINTN Index = 0; Index < Info->ModsCount && Kept.ModsCount < BOOT_INFO_MAX_MODULES; Index++) {
    const CHAR8 *Name = List[Index].String == 0 ? "" : (const CHAR8 *)List[Index].String;
    UINTN Length = AsciiStringLength(Name);
    if (NamesLinuxFile(Name) || Length >= sizeof(mFirmwareModuleNames[0])) continue;
    // The names too: SaveBootInfo overwrites the copies Info points to.
    MemCopy(mFirmwareModuleNames[Kept.ModsCount], Name, Length + 1);
    mFirmwareModules[Kept.ModsCount] = List[Index];
    mFirmwareModules[Kept.ModsCount].String = (UINT32)(UINTN)mFirmwareModuleNames[Kept.ModsCount];
    Kept.ModsCount++;
  }
  return SaveBootInfo(&Kept);
}

// The DXE phase of the normal boot: the four resume lock boxes, one in-place
// box of platform state, and the test bed's FACS.
void WriteResumeRecords(void) {
  StartLockBoxStore();
  auto *Context = (AcpiS3ContextRecord *)AcpiS3ContextHome;
  *Context = {.AcpiFacsTable = FacsHome,
              .IdtrProfile = 0x00930000,
              .S3NvsPageTableAddress = 0x00940000,
              .BootScriptStackBase = BOOT_SCRIPT_STACK_BASE,
              .BootScriptStackSize = BOOT_SCRIPT_STACK_SIZE,
              .S3DebugBufferAddress = 0x00950000};
  auto *Executor = (BootScriptExecutorRecord *)ExecutorHome;
  Executor->BootScriptExecutorEntrypoint = (UINTN)BootScriptExecutorEntry;
  for (UINTN Index = 0; Index < PlatformBoxLength; Index++) ((UINT8 *)PlatformBoxHome)[Index] = PlatformByte(Index);
  UINT64 ContextAddress = AcpiS3ContextHome;
  UINT64 ExecutorAddress = ExecutorHome;
  constexpr EFI_GUID Anchor = S3_ANCHOR_GUID, ContextTag = S3_CONTEXT_CONTENT_GUID;
  constexpr EFI_GUID ExecutorPointer = EXECUTOR_POINTER_GUID, ExecutorTag = EXECUTOR_CONTENT_GUID;
  BOOLEAN Saved = SaveLockBox(Anchor, &ContextAddress, 8, 0, 0) &&
                  SaveLockBox(ContextTag, Context, sizeof(*Context), AcpiS3ContextHome, LOCK_BOX_RESTORE_IN_PLACE) &&
                  SaveLockBox(ExecutorPointer, &ExecutorAddress, 8, 0, 0) &&
                  SaveLockBox(ExecutorTag, Executor, sizeof(*Executor), ExecutorHome, LOCK_BOX_RESTORE_IN_PLACE) &&
                  SaveLockBox(PlatformBoxTag, (void *)PlatformBoxHome, PlatformBoxLength, PlatformBoxHome,
                              LOCK_BOX_RESTORE_IN_PLACE);
  Check(Saved, "the DXE phase saved its lock boxes");
  auto *Facs = (AcpiFacs *)FacsHome;
  MemZero(Facs, sizeof(*Facs));
  Facs->Signature = FACS_SIGNATURE;
  Facs->Length = sizeof(AcpiFacs);
  Facs->Version = 2;
  Print("[linux] resume records: AcpiS3Context 0x%x, executor record 0x%x, the test bed's FACS 0x%x\n",
        AcpiS3ContextHome, ExecutorHome, FacsHome);
}

void FillBytes(UINTN Address, UINTN Length, UINT8 Value) {
  for (UINTN Index = 0; Index < Length; Index++) ((UINT8 *)Address)[Index] = Value;
}

// What the OS does to memory it was given while it runs: the homes of the
// in-place boxes are overwritten, so only a restore brings them back.
void SpoilHomes(UINT32 Wake) {
  FillBytes(AcpiS3ContextHome, sizeof(AcpiS3ContextRecord), SpoiledByte(Wake));
  FillBytes(ExecutorHome, sizeof(BootScriptExecutorRecord), SpoiledByte(Wake));
  FillBytes(PlatformBoxHome, PlatformBoxLength, SpoiledByte(Wake));
}

void CheckRestoredMemory(void) {
  const auto *Context = (const AcpiS3ContextRecord *)AcpiS3ContextHome;
  BOOLEAN Platform = TRUE;
  for (UINTN Index = 0; Index < PlatformBoxLength; Index++) {
    Platform = Platform && ((const UINT8 *)PlatformBoxHome)[Index] == PlatformByte(Index);
  }
  Check(Context->AcpiFacsTable == FacsHome && Context->BootScriptStackBase == BOOT_SCRIPT_STACK_BASE,
        "AcpiS3Context restored in place");
  Check(((const BootScriptExecutorRecord *)ExecutorHome)->BootScriptExecutorEntrypoint == (UINTN)BootScriptExecutorEntry,
        "the executor record restored in place");
  Check(Platform, "the platform lock box restored in place");
}

// At the waking vector, after the memory checks: SMM's record, then the homes
// spoiled again for the next sleep.
void BeforeLinuxResumes(void) {
  if (mSmm != nullptr) {
    CheckSmmPlatform();
    PrepareSmmForNextResume();
  }
  SpoilHomes(mWake);
}

void SwitchOffAsAfterReset(void) {
  PrintPmBlock(*mBlock, "before Wakeup");
  SwitchPmBlockOff(*mBlock);
}

void CheckPmBlockAfterWakeup(void) {
  PrintPmBlock(*mBlock, "after Wakeup");
  Check(PmDecoding(*mBlock) && PmBase(*mBlock) == mFadtPmBase, "the PM block is where the FADT copy names it");
  if (mSmm != nullptr) PrepareSmmPlatform(mSmm, AcpiS3ContextHome, ExecutorHome);
}

__attribute__((noreturn)) void ResumeLinux(void) {
  mWake++;
  const auto *Facs = (const AcpiFacs *)FacsHome;
  Print("[linux] wake %d: the BIOS entered the test bed's re-entry stub\n", mWake);
  // Quiet runs: the resume boot's one line (Linux prints its own after it).
  if (ConsoleQuiet()) PrintSummary("[linux] wake %d: resume boot\n", mWake);
  Print("[linux] wake %d: Linux wrote Firmware_Waking_Vector 0x%x, X_Firmware_Waking_Vector 0x%lx into the test bed's FACS\n",
        mWake, Facs->FirmwareWakingVector, Facs->XFirmwareWakingVector);
  Check(Facs->FirmwareWakingVector != 0, "Linux wrote a waking vector into the test bed's FACS");
  SetResumeContinuation(ResumeLinux);
  gResume = {};
  gResume.AcpiS3Context = AcpiS3ContextHome;
  gResume.Vector16 = Facs->FirmwareWakingVector;
  gResume.Journal = ResumeJournal;
  gResume.JournalCount = ARRAY_COUNT(ResumeJournal);
  gResume.CheckMemory = CheckRestoredMemory;
  gResume.CheckAtWake = BeforeLinuxResumes;
  RunResumeBoot(SwitchOffAsAfterReset, CheckPmBlockAfterWakeup);
}

}  // namespace

namespace {
void BootLinux(const MultibootInfo *Info, const CHAR8 *CommandLine) {
  const SmramLayout *Smram = mSmm != nullptr ? FindSmramLayout() : nullptr;
  if (Smram != nullptr && Smram->HasTseg) {
    Layout.Smram = {Smram->Regions[1].PhysicalStart, Smram->Regions[1].PhysicalSize, E820_RESERVED};
  }
  if (!Check(LoadLinux(Info, Layout, KernelFile, InitrdFile, &mKernel), "the kernel and the initramfs load")) return;
  if (!Check(KeepFirmwareModules(Info), "the firmware's modules kept for the resume boots")) return;
  mBlock = FindPmBlock();
  if (!Check(mBlock != nullptr, "a host bridge of the pc or q35 machine")) return;
  SwitchOffAsAfterReset();
  if (!BootPei(SavedBootInfo(), TESTBED_BOOT_WITH_FULL_CONFIGURATION, nullptr)) return;
  mFadtPmBase = PmBase(*mBlock);
  PrintPmBlock(*mBlock, "after Wakeup");
  if (!Check(PmDecoding(*mBlock), "Wakeup switched the PM block on")) return;
  WriteResumeRecords();
  AcpiCopyResult Copy;
  if (!Check(CopyAcpiTables({FindBiosRsdp(), AcpiCopyHome, AcpiCopySize, FacsHome, mFadtPmBase}, &Copy), "ACPI tables copied")) return;
  auto *Facs = (AcpiFacs *)FacsHome;
  Facs->HardwareSignature = ((const AcpiFacs *)Copy.BiosFacs)->HardwareSignature;
  UINTN BiosFacs = FindBiosFacs();
  if (!Check(BiosFacs == Copy.BiosFacs && BiosFacs != FacsHome, "the BIOS's FACS found")) return;
  SetFirmwareWakingVector(BiosFacs, ResumeEntryVector());
  Print("[linux] the BIOS's FACS 0x%x wakes into the re-entry stub at 0x%x\n", BiosFacs, ResumeEntryVector());
  SetResumeContinuation(ResumeLinux);
  // Closed and locked before the OS runs; q35's TSEG then covers the BIOS's
  // tables at the top of RAM: from here on only the copy above is used.
  if (mSmm != nullptr) SetUpSmramInSavingBoot(mSmm);
  SpoilHomes(0);
  if (FailedChecks() != 0) return;
  StartLinux(Layout, mKernel, CommandLine, Copy.Rsdp);
}
}  // namespace

void RunLinux(const MultibootInfo *Info) { BootLinux(Info, KernelCommandLine); }

void RunLinuxSoak(const MultibootInfo *Info) {
  FormatAscii(mSoakCommandLine, sizeof(mSoakCommandLine), SoakCommandLine, CommandLineNumber("cycles=", 1000));
  BootLinux(Info, mSoakCommandLine);
}

void RunLinuxSmm(const MultibootInfo *Info) {
  mSmm = &Smm32;  // linux-smm: the SMM platform on real SMRAM, SMMS3_32 after each wake
  RunLinux(Info);
}
