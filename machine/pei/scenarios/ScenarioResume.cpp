// S3 resume without SMM: the test bed seeds the lock box store and the records
// a previous boot would have left, calls S3RestoreConfig2 as the DXE IPL does,
// and lets its stand-ins of the executor and the waking vectors check the rest.
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/PeiBoot.h"
#include "machine/pei/core/ResumeBoot.h"
#include "machine/pei/platform/ResumeRecords.h"
#include "machine/pei/platform/ResumeStandIns.h"
#include "machine/pei/scenarios/Scenarios.h"
#include "machine/pei/scenarios/SmmVariants.h"
#include "machine/pei/platform/SmmPlatform.h"
#include "support/BaseMemory.h"

namespace {

// Home addresses of what the lock boxes hold, and where their copies lie.
constexpr UINTN AcpiS3ContextHome = 0x00900000;
constexpr UINTN ExecutorHome = 0x00900100;
constexpr UINTN FacsHome = 0x00900200;
constexpr UINTN SavedCopies = 0x00910000;
constexpr UINTN RecordExtraBytes = 16;       // the savers keep more than the module reads
constexpr UINT8 GarbageByte = 0xEE;          // homes hold this until restored

enum BoxContent { AnchorPointer, ContextContent, ExecutorPointer, ExecutorContent, ExtraBytes };

struct BoxSeed {
  EFI_GUID Tag;
  BoxContent Content;
  UINTN Home;          // 0: not an in-place box
  UINT32 Length;
  UINT8 Pattern;       // first byte of the saved copy of an extra box
};

// Slot order: the four resume boxes among extra ones, one of them kept out of
// place; a box behind the first empty slot must never be found.
constexpr BoxSeed Boxes[] = {
    {.Tag = {0xE7A1B0C5, 0x1111, 0x4AAA, {1, 2, 3, 4, 5, 6, 7, 8}},
     .Content = ExtraBytes,
     .Home = 0x00900400,
     .Length = 32,
     .Pattern = 0x10},
    {.Tag = S3_ANCHOR_GUID, .Content = AnchorPointer, .Home = 0, .Length = 8, .Pattern = 0},
    {.Tag = S3_CONTEXT_CONTENT_GUID,
     .Content = ContextContent,
     .Home = AcpiS3ContextHome,
     .Length = sizeof(AcpiS3ContextRecord) + RecordExtraBytes,
     .Pattern = 0},
    {.Tag = {0xE7A1B0C5, 0x3333, 0x4CCC, {1, 2, 3, 4, 5, 6, 7, 8}},
     .Content = ExtraBytes,
     .Home = 0,
     .Length = 16,
     .Pattern = 0x30},
    {.Tag = EXECUTOR_POINTER_GUID, .Content = ExecutorPointer, .Home = 0, .Length = 8, .Pattern = 0},
    {.Tag = EXECUTOR_CONTENT_GUID,
     .Content = ExecutorContent,
     .Home = ExecutorHome,
     .Length = sizeof(BootScriptExecutorRecord) + RecordExtraBytes,
     .Pattern = 0},
    {.Tag = {0xE7A1B0C5, 0x2222, 0x4BBB, {1, 2, 3, 4, 5, 6, 7, 8}},
     .Content = ExtraBytes,
     .Home = 0x00900500,
     .Length = 13,
     .Pattern = 0x20},
};
// Homes the resume must leave as they were: that of the extra box kept out
// of place, and that of an in-place box lying behind the first empty slot.
constexpr UINTN KeptHome = 0x00900600;
constexpr UINTN HiddenHome = 0x00900700;
constexpr UINTN UntouchedHomes[] = {KeptHome, HiddenHome};
constexpr UINTN UntouchedLength = 16;
constexpr UINT8 UntouchedByte = 0x3C;
constexpr EFI_GUID HiddenTag = {0xE7A1B0C5, 0x4444, 0x4DDD, {1, 2, 3, 4, 5, 6, 7, 8}};

// The waking vectors the FACS offers: only the 16-bit one, also a 32-bit one,
// or a 64-bit one the OS asks for (Version 2, both 64-bit flags).
enum WakeForm { Wake16, Wake32, Wake64Asked };

struct ResumeVariant {
  WakeForm Wake;
  UINT64 ScriptStatus;
  BOOLEAN BadFacsSignature;
  const JournalEntry *Journal;
  UINTN JournalCount;
  const SmmVariant *Smm;   // null: a platform without SMM
};

constexpr JournalEntry ResumeJournal[] = {
    {EFI_PROGRESS_CODE, 0x03031005, 0},   // boot script executor started
    {EFI_PROGRESS_CODE, 0x03031006, 0},   // OS wake
};
constexpr JournalEntry ScriptErrorJournal[] = {
    {EFI_PROGRESS_CODE, 0x03031005, 0},
    {EFI_ERROR_CODE | EFI_ERROR_MINOR, 0x03031003, 0},
    {EFI_PROGRESS_CODE, 0x03031006, 0},
};

UINTN mSavedAt[ARRAY_COUNT(Boxes)];

void SetMemBytes(UINT8 *Buffer, UINTN Length, UINT8 Value) {
  for (UINTN Index = 0; Index < Length; Index++) Buffer[Index] = Value;
}

UINT8 SavedByte(const BoxSeed &Box, UINTN Index) { return (UINT8)(Box.Pattern + Index * 7); }

void FillSavedCopy(const BoxSeed &Box, UINT8 *Copy) {
  if (Box.Content == AnchorPointer) {
    *(UINT64 *)Copy = AcpiS3ContextHome;
  } else if (Box.Content == ExecutorPointer) {
    *(UINT64 *)Copy = ExecutorHome;
  } else if (Box.Content == ContextContent) {
    *(AcpiS3ContextRecord *)Copy = {.AcpiFacsTable = FacsHome,
                                    .IdtrProfile = 0x00930000,
                                    .S3NvsPageTableAddress = 0x00940000,
                                    .BootScriptStackBase = BOOT_SCRIPT_STACK_BASE,
                                    .BootScriptStackSize = BOOT_SCRIPT_STACK_SIZE,
                                    .S3DebugBufferAddress = 0x00950000};
    MemZero(Copy + sizeof(AcpiS3ContextRecord), RecordExtraBytes);
  } else if (Box.Content == ExecutorContent) {
    *(UINT64 *)Copy = (UINTN)BootScriptExecutorEntry;
    MemZero(Copy + 8, RecordExtraBytes);
  } else {
    for (UINTN Index = 0; Index < Box.Length; Index++) Copy[Index] = SavedByte(Box, Index);
  }
}

void SeedFacs(const ResumeVariant &Variant) {
  auto *Facs = (AcpiFacs *)FacsHome;
  MemZero(Facs, sizeof(*Facs));
  Facs->Signature = Variant.BadFacsSignature ? 0x58434146u /* "FACX" */ : FACS_SIGNATURE;
  Facs->Length = sizeof(AcpiFacs);
  Facs->FirmwareWakingVector = (UINT32)(UINTN)WakingVector16;
  Facs->XFirmwareWakingVector = Variant.Wake == Wake16 ? 0 : (UINTN)WakingVector32;
  // Version 2 and 64BIT_WAKE_SUPPORTED_F; 64BIT_WAKE_F only when the OS asks for it.
  Facs->Version = 2;
  Facs->Flags = FACS_64BIT_WAKE_SUPPORTED;
  Facs->OspmFlags = Variant.Wake == Wake64Asked ? FACS_OSPM_64BIT_WAKE : 0;
}

// The store as the lock box writer left it at the previous boot.
void SeedLockBoxStore(void) {
  MemZero((void *)LOCK_BOX_STORE_BASE, LOCK_BOX_STORE_SIZE);
  ((LockBoxStoreHeader *)LOCK_BOX_STORE_BASE)->Signature = LOCK_BOX_STORE_SIGNATURE;
  auto *Slots = (LockBoxRecord *)(LOCK_BOX_STORE_BASE + sizeof(LockBoxStoreHeader));
  UINTN Copy = SavedCopies;
  for (UINTN Index = 0; Index < ARRAY_COUNT(Boxes); Index++) {
    const BoxSeed &Box = Boxes[Index];
    FillSavedCopy(Box, (UINT8 *)Copy);
    mSavedAt[Index] = Copy;
    UINTN Home = Box.Home != 0 ? Box.Home : (Box.Content == ExtraBytes ? KeptHome : 0);
    Slots[Index] = {Box.Tag, Home, Copy, Box.Length,
                    Box.Home != 0 ? LOCK_BOX_RESTORE_IN_PLACE : 0};
    Copy += 0x100;
  }
  // Behind the empty slot: an in-place box that must never be restored.
  SetMemBytes((UINT8 *)Copy, UntouchedLength, 0x77);
  Slots[ARRAY_COUNT(Boxes) + 1] = {HiddenTag, HiddenHome, Copy, UntouchedLength, LOCK_BOX_RESTORE_IN_PLACE};
}

void SpoilHomes(void) {
  for (const BoxSeed &Box : Boxes) {
    if (Box.Home != 0) SetMemBytes((UINT8 *)Box.Home, Box.Length, GarbageByte);
  }
  for (UINTN Home : UntouchedHomes) SetMemBytes((UINT8 *)Home, UntouchedLength, UntouchedByte);
}

void CheckRestoredMemory(void) {
  BOOLEAN Restored = TRUE;
  for (UINTN Index = 0; Index < ARRAY_COUNT(Boxes); Index++) {
    const BoxSeed &Box = Boxes[Index];
    if (Box.Home != 0 && MemCompare((void *)Box.Home, (void *)mSavedAt[Index], Box.Length) != 0) {
      Print("[pei] in-place lock box %g not restored\n", &Box.Tag);
      Restored = FALSE;
    }
  }
  Check(Restored, "every in-place lock box holds its saved bytes");
  BOOLEAN Kept = TRUE;
  for (UINTN Home : UntouchedHomes) {
    for (UINTN Index = 0; Index < UntouchedLength; Index++) Kept = Kept && ((UINT8 *)Home)[Index] == UntouchedByte;
  }
  Check(Kept, "no box without RESTORE_IN_PLACE and none behind the first empty slot is written back");
}

// What the resume will read, taken back from the FACS and the executor's saved
// record: the runner matches the module's dump against these values.
void PrintSeededValues(void) {
  const auto *Facs = (const AcpiFacs *)FacsHome;
  UINT64 ExecutorEntry = 0;
  for (UINTN Index = 0; Index < ARRAY_COUNT(Boxes); Index++) {
    if (Boxes[Index].Content == ExecutorContent) {
      ExecutorEntry = ((const BootScriptExecutorRecord *)mSavedAt[Index])->BootScriptExecutorEntrypoint;
    }
  }
  Print("[pei] seeded FACS at 0x%x: Firmware_Waking_Vector 0x%x, X_Firmware_Waking_Vector 0x%lx; executor entry point 0x%lx\n",
        FacsHome, Facs->FirmwareWakingVector, (UINT64)Facs->XFirmwareWakingVector, ExecutorEntry);
}

// Wakeup binds the store when it starts: seed it first, as the previous boot did.
ResumeVariant mVariant;
// The executor pointer's record damaged after Wakeup bound the store: its tag
// no longer names it, so the restore of that lock box must fail and halt.
BOOLEAN mDamageExecutorPointer;
void SeedBeforeWakeup(void) {
  SeedLockBoxStore();
  SeedFacs(mVariant);
}

void RunResume(const MultibootInfo *Info, const ResumeVariant &Variant) {
  mVariant = Variant;
  if (!BootPei(Info, TESTBED_BOOT_ON_S3_RESUME, SeedBeforeWakeup)) return;
  Check(((LockBoxStoreHeader *)LOCK_BOX_STORE_BASE)->Signature == LOCK_BOX_STORE_SIGNATURE, "store signature kept");
  if (mDamageExecutorPointer) {
    auto *Slots = (LockBoxRecord *)(LOCK_BOX_STORE_BASE + sizeof(LockBoxStoreHeader));
    for (UINTN Index = 0; Index < ARRAY_COUNT(Boxes); Index++) {
      if (Boxes[Index].Content == ExecutorPointer) Slots[Index].Tag.Data1 ^= 0xFFFFFFFFu;
    }
    Print("[pei] executor pointer lock box's tag damaged\n");
  }
  SpoilHomes();
  gResume = {};
  gResume.AcpiS3Context = AcpiS3ContextHome;
  gResume.ScriptStatus = Variant.ScriptStatus;
  gResume.Vector16 = (UINT32)(UINTN)WakingVector16;
  gResume.Journal = Variant.Journal;
  gResume.JournalCount = Variant.JournalCount;
  gResume.CheckMemory = CheckRestoredMemory;
  if (Variant.Smm != nullptr) {
    PrepareSmmPlatform(Variant.Smm, AcpiS3ContextHome, ExecutorHome);
    gResume.CheckAtWake = CheckSmmPlatform;
  }
  PrintSeededValues();
  CallS3RestoreConfig2();
}

}  // namespace

void RunResume32(const MultibootInfo *Info) {
  RunResume(Info, {.Wake = Wake32,
                   .ScriptStatus = 0,
                   .BadFacsSignature = FALSE,
                   .Journal = ResumeJournal,
                   .JournalCount = ARRAY_COUNT(ResumeJournal),
                   .Smm = nullptr});
}

void RunResume16(const MultibootInfo *Info) {
  RunResume(Info, {.Wake = Wake16,
                   .ScriptStatus = 0,
                   .BadFacsSignature = FALSE,
                   .Journal = ResumeJournal,
                   .JournalCount = ARRAY_COUNT(ResumeJournal),
                   .Smm = nullptr});
}

void RunResumeScriptError(const MultibootInfo *Info) {
  // Only the upper half set: still a failed script.
  RunResume(Info, {.Wake = Wake32,
                   .ScriptStatus = 0x8000000000000000ull,
                   .BadFacsSignature = FALSE,
                   .Journal = ScriptErrorJournal,
                   .JournalCount = ARRAY_COUNT(ScriptErrorJournal),
                   .Smm = nullptr});
}

void RunResumeBadFacs(const MultibootInfo *Info) {
  RunResume(Info, {.Wake = Wake32,
                   .ScriptStatus = 0,
                   .BadFacsSignature = TRUE,
                   .Journal = ResumeJournal,
                   .JournalCount = ARRAY_COUNT(ResumeJournal),
                   .Smm = nullptr});
}

namespace {
// The other signature's platform refuses Close: SMRAM stays open, so Lock
// refuses too, and SMM's S3SmmInitDone handler answers Not Ready.
constexpr SmmVariant SmmNeither = {.Form = SmmS3NeitherForm,
                                   .RealSmram = TRUE,
                                   .OpenFailsAt = 0,
                                   .CloseFailsAt = 0,
                                   .LockFailsAt = 0,
                                   .InitDoneStatus = EFI_NOT_READY,
                                   .ExpectedCallsPc = "Open 0, Open 1!, Close 0!, Lock 0!",
                                   .ExpectedCallsQ35 = "Open 0, Open 1, Open 2!, Close 0!, Lock 0!"};
}  // namespace

void RunResumeSmmNeither(const MultibootInfo *Info) {
  RunResume(Info, {.Wake = Wake32,
                   .ScriptStatus = 0,
                   .BadFacsSignature = FALSE,
                   .Journal = ResumeJournal,
                   .JournalCount = ARRAY_COUNT(ResumeJournal),
                   .Smm = &SmmNeither});
}

void RunResumeSmm32(const MultibootInfo *Info) {
  RunResume(Info, {.Wake = Wake32,
                   .ScriptStatus = 0,
                   .BadFacsSignature = FALSE,
                   .Journal = ResumeJournal,
                   .JournalCount = ARRAY_COUNT(ResumeJournal),
                   .Smm = &Smm32});
}

void RunResumeSmm64(const MultibootInfo *Info) {
  RunResume(Info, {.Wake = Wake32,
                   .ScriptStatus = 0,
                   .BadFacsSignature = FALSE,
                   .Journal = ResumeJournal,
                   .JournalCount = ARRAY_COUNT(ResumeJournal),
                   .Smm = &Smm64});
}

void RunResumeWake64(const MultibootInfo *Info) {
  RunResume(Info, {.Wake = Wake64Asked,
                   .ScriptStatus = 0,
                   .BadFacsSignature = FALSE,
                   .Journal = ResumeJournal,
                   .JournalCount = ARRAY_COUNT(ResumeJournal),
                   .Smm = nullptr});
}

void RunResumeLockBoxDamaged(const MultibootInfo *Info) {
  mDamageExecutorPointer = TRUE;
  RunResume32(Info);
}

// The 32-bit resume without the Foundation's trace lines, for instruction counts.
void RunResumeBench(const MultibootInfo *Info) {
  SetFoundationTrace(FALSE);
  RunResume32(Info);
}
