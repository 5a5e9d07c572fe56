// Real sleep and wake cycles in one QEMU run. Each cycle: a normal boot that
// saves (dispatch, then the DXE phase's lock box store and resume records
// with this cycle's bytes, then the OS's memory), S3 through PM1a_CNT with
// the BIOS FACS waking vector on the re-entry stub, and after the wake the
// resume boot, which must bring the OS back with everything byte-exact.
#include "hw/Cpuid.h"
#include "hw/HostBridge.h"
#include "hw/LocalApic.h"
#include "machine/pei/core/BootInfo.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/Journal.h"
#include "machine/pei/core/PeiBoot.h"
#include "machine/pei/core/ResumeBoot.h"
#include "machine/pei/core/ResumeEntry.h"
#include "machine/pei/os/LockBoxCheck.h"
#include "machine/pei/os/OsMemory.h"
#include "machine/pei/os/WakingVectors.h"
#include "machine/pei/platform/LockBoxWriter.h"
#include "machine/pei/platform/PciConfig.h"
#include "machine/pei/platform/PmBlock.h"
#include "machine/pei/platform/ResumeRecords.h"
#include "machine/pei/platform/ResumeStandIns.h"
#include "machine/pei/platform/SleepControl.h"
#include "machine/pei/platform/SmmPlatform.h"
#include "machine/pei/scenarios/Scenarios.h"
#include "machine/pei/scenarios/SmmVariants.h"
#include "support/BaseMemory.h"
#include "support/Processor.h"

namespace {

struct CycleVariant {
  UINT32 VectorBits;        // the waking vector the FACS offers: 32 or 16
  const SmmVariant *Smm;    // null: a platform without SMM
  BOOLEAN X2Apic;           // local APIC in x2APIC mode before the resume
  UINT32 BootApicId;        // nonzero: the boot processor's xAPIC ID before the resume
};

constexpr UINTN AcpiS3ContextHome = 0x00900000;
constexpr UINTN ExecutorHome = 0x00900100;
constexpr UINTN FacsHome = 0x00900200;
constexpr UINTN RecordExtraBytes = 16;       // the savers keep more than the module reads
constexpr UINT32 MaxCycles = 50;
constexpr UINT32 MaxSoakCycles = 100000;   // the endurance runs (make soak)

enum BoxRole { ContextPointer, ContextContent, ExecutorPointer, ExecutorContent, CycleBytes };

struct CycleBox {
  EFI_GUID Tag;
  BoxRole Role;
  UINTN Home;          // where its bytes live while the OS runs; 0: none
  UINT32 Length;
  BOOLEAN InPlace;     // RESTORE_IN_PLACE
};

// The four resume boxes among extra ones; the last one may not be restored.
constexpr CycleBox Boxes[] = {
    {.Tag = {0xC1C1E000, 0x1111, 0x4AAA, {1, 2, 3, 4, 5, 6, 7, 8}},
     .Role = CycleBytes,
     .Home = 0x00900400,
     .Length = 32,
     .InPlace = TRUE},
    {.Tag = S3_ANCHOR_GUID, .Role = ContextPointer, .Home = 0, .Length = 8, .InPlace = FALSE},
    {.Tag = S3_CONTEXT_CONTENT_GUID,
     .Role = ContextContent,
     .Home = AcpiS3ContextHome,
     .Length = sizeof(AcpiS3ContextRecord) + RecordExtraBytes,
     .InPlace = TRUE},
    {.Tag = EXECUTOR_POINTER_GUID, .Role = ExecutorPointer, .Home = 0, .Length = 8, .InPlace = FALSE},
    {.Tag = EXECUTOR_CONTENT_GUID,
     .Role = ExecutorContent,
     .Home = ExecutorHome,
     .Length = sizeof(BootScriptExecutorRecord) + RecordExtraBytes,
     .InPlace = TRUE},
    {.Tag = {0xC1C1E000, 0x2222, 0x4BBB, {1, 2, 3, 4, 5, 6, 7, 8}},
     .Role = CycleBytes,
     .Home = 0x00900500,
     .Length = 13,
     .InPlace = TRUE},
    {.Tag = {0xC1C1E000, 0x3333, 0x4CCC, {1, 2, 3, 4, 5, 6, 7, 8}},
     .Role = CycleBytes,
     .Home = 0x00900600,
     .Length = 16,
     .InPlace = FALSE},
};
constexpr UINTN LargestBox = 64;

constexpr JournalEntry ResumeJournal[] = {
    {EFI_PROGRESS_CODE, 0x03031005, 0},   // boot script executor started
    {EFI_PROGRESS_CODE, 0x03031006, 0},   // OS wake
};
constexpr EFI_STATUS_CODE_VALUE SavingBootCode = 0x03020003;

// What survives the sleep on purpose: the variant, the cycle counter, the count.
const CycleVariant *mVariant;
UINT32 mCycle;
UINT32 mCycles;
const PmBlock *mBlock;
UINTN mBiosFacs;

void FillBytes(void *Buffer, UINTN Length, UINT8 Value) {
  for (UINTN Index = 0; Index < Length; Index++) ((volatile UINT8 *)Buffer)[Index] = Value;
}

UINT8 CycleByte(UINTN Box, UINTN Offset, UINT32 Cycle) { return (UINT8)(Cycle * 0x3B + Box * 0x11 + Offset * 7 + 1); }
// What the OS leaves in the homes while it runs: never the saved bytes.
UINT8 OsScribble(UINT32 Cycle) { return (UINT8)(0xE0 + Cycle); }

// The bytes box Index holds in this cycle: as saved, and as restored.
void BoxBytes(UINTN Index, UINT32 Cycle, UINT8 *Bytes) {
  const CycleBox &Box = Boxes[Index];
  UINTN Fixed = 0;
  if (Box.Role == ContextPointer) {
    *(UINT64 *)Bytes = AcpiS3ContextHome;
    Fixed = 8;
  } else if (Box.Role == ExecutorPointer) {
    *(UINT64 *)Bytes = ExecutorHome;
    Fixed = 8;
  } else if (Box.Role == ContextContent) {
    *(AcpiS3ContextRecord *)Bytes = {.AcpiFacsTable = FacsHome,
                                     .IdtrProfile = 0x00930000,
                                     .S3NvsPageTableAddress = 0x00940000,
                                     .BootScriptStackBase = BOOT_SCRIPT_STACK_BASE,
                                     .BootScriptStackSize = BOOT_SCRIPT_STACK_SIZE,
                                     .S3DebugBufferAddress = 0x00950000};
    Fixed = sizeof(AcpiS3ContextRecord);
  } else if (Box.Role == ExecutorContent) {
    *(UINT64 *)Bytes = (UINTN)BootScriptExecutorEntry;
    Fixed = sizeof(BootScriptExecutorRecord);
  }
  for (UINTN Offset = Fixed; Offset < Box.Length; Offset++) Bytes[Offset] = CycleByte(Index, Offset, Cycle);
}

// The DXE phase of the saving boot: records at their homes, their lock boxes,
// and the OS's FACS with the variant's waking vector.
BOOLEAN WriteResumeRecords(UINT32 Cycle) {
  StartLockBoxStore();
  BOOLEAN Saved = TRUE;
  for (UINTN Index = 0; Index < ARRAY_COUNT(Boxes); Index++) {
    const CycleBox &Box = Boxes[Index];
    UINT8 Bytes[LargestBox];
    BoxBytes(Index, Cycle, Bytes);
    if (Box.Home != 0) MemCopy((void *)Box.Home, Bytes, Box.Length);
    Saved = SaveLockBox(Box.Tag, Bytes, Box.Length, Box.Home, Box.InPlace ? LOCK_BOX_RESTORE_IN_PLACE : 0) && Saved;
  }
  auto *Facs = (AcpiFacs *)FacsHome;
  MemZero(Facs, sizeof(*Facs));
  Facs->Signature = FACS_SIGNATURE;
  Facs->Length = sizeof(AcpiFacs);
  Facs->Version = 2;
  Facs->Flags = FACS_64BIT_WAKE_SUPPORTED;
  Facs->FirmwareWakingVector = (UINT32)(UINTN)OsWakingVector16;
  Facs->XFirmwareWakingVector = mVariant->VectorBits == 32 ? (UINTN)OsWakingVector32 : 0;
  return Saved;
}

// The OS runs: it fills its memory and uses the homes for its own data.
void RunOs(UINT32 Cycle) {
  FillOsMemory(Cycle);
  for (const CycleBox &Box : Boxes) {
    if (Box.Home != 0) FillBytes((void *)Box.Home, Box.Length, OsScribble(Cycle));
  }
}

BOOLEAN HomesHold(UINT32 Cycle) {
  BOOLEAN Exact = TRUE;
  for (UINTN Index = 0; Index < ARRAY_COUNT(Boxes); Index++) {
    const CycleBox &Box = Boxes[Index];
    if (Box.Home == 0) continue;
    UINT8 Expected[LargestBox];
    BoxBytes(Index, Cycle, Expected);
    if (!Box.InPlace) FillBytes(Expected, Box.Length, OsScribble(Cycle));
    const UINT8 *Home = (const UINT8 *)Box.Home;
    for (UINTN Offset = 0; Offset < Box.Length; Offset++) {
      if (Home[Offset] != Expected[Offset]) {
        PrintFailure("[os] lock box %g at 0x%x: byte %d is 0x%02x, cycle %d wants 0x%02x%a\n", &Box.Tag, Box.Home, Offset,
              Home[Offset], Cycle, Expected[Offset], Box.InPlace ? "" : " (not to be restored)");
        Exact = FALSE;
        break;
      }
    }
  }
  return Exact;
}

UINTN InPlaceBoxes(void) {
  UINTN Count = 0;
  for (const CycleBox &Box : Boxes) Count += Box.InPlace ? 1 : 0;
  return Count;
}

// At every boot the PM block starts as after a reset: decoding off.
void PmBlockOff(const CHAR8 *Found) {
  mBlock = FindPmBlock();
  if (!Check(mBlock != nullptr, "a host bridge of the pc or q35 machine")) return;
  PrintPmBlock(*mBlock, Found);
  SwitchPmBlockOff(*mBlock);
  PrintPmBlock(*mBlock, "switched off");
  Check(!PmDecoding(*mBlock) && PmBase(*mBlock) == 0, "PM block switched off");
}
// The saving boot also leaves every base bit set with decoding off: Wakeup must
// replace a stale base, not only fill an empty one.
void PmBlockOffInSavingBoot(void) {
  PmBlockOff("before Wakeup");
  if (mBlock == nullptr) return;
  PciWrite32(mBlock->BaseRegister, PmBaseRegister(*mBlock) | mBlock->BaseBits);
  PrintPmBlock(*mBlock, "stale base, decoding off");
}
void PmBlockOffInResumeBoot(void) { PmBlockOff("left by the reset and the BIOS's resume path"); }

BOOLEAN CheckPmProgrammed(void) {
  if (mBlock == nullptr) return FALSE;
  PrintPmBlock(*mBlock, "after Wakeup");
  return Check(PmBase(*mBlock) == mBlock->Base && PmDecoding(*mBlock), "Wakeup programmed the PM block and decodes it") &&
         Check(PmTimerCounts(mBlock->Base), "PM timer counts up at the programmed base");
}

void SwitchToX2Apic(void) {
  UINT32 Eax, Ebx, Ecx, Edx;
  CpuidLeaf(CPUID_VERSION_INFO, &Eax, &Ebx, &Ecx, &Edx);
  if (!Check((Ecx & CPUID_VERSION_INFO_ECX_X2APIC) != 0, "the processor offers x2APIC")) return;
  UINT64 Base = ReadMsr64(MSR_IA32_APIC_BASE);
  WriteMsr64(MSR_IA32_APIC_BASE, Base | APIC_BASE_EN | APIC_BASE_EXTD);
  Print("[pei] local APIC in x2APIC mode: IA32_APIC_BASE 0x%lx, x2APIC ID %d\n", ReadMsr64(MSR_IA32_APIC_BASE),
        (UINT32)ReadMsr64(MSR_X2APIC_ID));
}

// After a wake the boot processor's APIC ID is 0, which a destination in the
// wrong bits of the ICR also gives; TCG's xAPIC lets the ID register change.
// QEMU 7.2 then also sends the SMI to all but itself to the boot processor
// (the shorthand leaves out the processor whose index is the sender's new ID).
void SetBootApicId(UINT32 ApicId) {
  UINTN Id = (UINTN)(ReadMsr64(MSR_IA32_APIC_BASE) & APIC_BASE_ADDRESS_MASK) + XAPIC_ID_OFFSET;
  CpuMmioWrite32(Id, ApicId << XAPIC_ID_SHIFT);
  Print("[pei] boot processor's local APIC ID set to %d (xAPIC ID register)\n", CpuMmioRead32(Id) >> XAPIC_ID_SHIFT);
}

void BeforeRestore(void) {
  CheckPmProgrammed();
  gResume = {};
  gResume.AcpiS3Context = AcpiS3ContextHome;
  gResume.Vector16 = (UINT32)(UINTN)OsWakingVector16;
  gResume.Journal = ResumeJournal;
  gResume.JournalCount = ARRAY_COUNT(ResumeJournal);
  if (mVariant->Smm != nullptr) {
    PrepareSmmPlatform(mVariant->Smm, AcpiS3ContextHome, ExecutorHome);
    gResume.CheckAtWake = CheckSmmPlatform;
  }
  if (mVariant->BootApicId != 0) {
    ExpectSmisToItself(2);
    SetBootApicId(mVariant->BootApicId);
  }
  if (mVariant->X2Apic) SwitchToX2Apic();
}

void ResumeBootOfCycle(void) {
  Print("[pei] cycle %d of %d: resume boot\n", mCycle, mCycles);
  RunResumeBoot(PmBlockOffInResumeBoot, BeforeRestore);
}

__attribute__((noreturn)) void SavingBoot(void);

void OsWokeUp(UINT32 VectorBits) {
  UINT64 Instructions = gResume.TscAtVector - ResumeEntryTimeStamp();
  Print("[os] cycle %d: time stamp counter from the re-entry stub to the OS waking vector: %ld\n", mCycle,
        Instructions);
  Check(VectorBits == mVariant->VectorBits, "the OS woke through the waking vector its FACS offers");
  Check(OsMemoryHolds(mCycle), "OS memory holds this cycle's pattern");
  Check(HomesHold(mCycle), "every in-place lock box home holds this cycle's bytes, the kept home the OS's");
  UINTN InPlace;
  Check(RestoredLockBoxesHold(&InPlace) && InPlace == InPlaceBoxes(), "every in-place record of the store restored byte for byte");
  if (mVariant->X2Apic) {
    Check((ReadMsr64(MSR_IA32_APIC_BASE) & APIC_BASE_EXTD) != 0, "the local APIC is still in x2APIC mode");
  }
  if (mVariant->Smm != nullptr && mVariant->Smm->RealSmram) CheckSmramLockedFromOs(mCycle);
  if (FailedChecks() != 0) FinishScenario();
  // Quiet runs fold the verdict into the resume boot's one line.
  if (ConsoleQuiet()) {
    PrintWakeSteps(mCycle, mCycles, VectorBits);
  } else {
    Print("[os] cycle %d of %d: %d-bit waking vector, OS memory and lock boxes byte-exact\n", mCycle, mCycles,
          VectorBits);
  }
  if (mCycle == mCycles) FinishScenario();
  mCycle++;
  SavingBoot();
}

void SavingBoot(void) {
  PrintSummary("[pei] cycle %d of %d: saving boot\n", mCycle, mCycles);
  if (!BootPei(SavedBootInfo(), TESTBED_BOOT_WITH_FULL_CONFIGURATION, PmBlockOffInSavingBoot) ||
      !CheckPmProgrammed()) {
    FinishScenario();
  }
  Check(ReportThroughFoundation(EFI_PROGRESS_CODE, SavingBootCode, mCycle, nullptr, nullptr) == EFI_SUCCESS,
        "a status code of the saving boot is reported");
  JournalEntry SavingJournal[] = {{EFI_PROGRESS_CODE, SavingBootCode, mCycle}};
  CheckJournal(SavingJournal, ARRAY_COUNT(SavingJournal));
  Check(WriteResumeRecords(mCycle), "every lock box saved");
  const auto *Facs = (const AcpiFacs *)FacsHome;
  Print("[pei] cycle %d: OS FACS at 0x%x: Firmware_Waking_Vector 0x%x, X_Firmware_Waking_Vector 0x%lx; "
        "executor entry point 0x%lx\n", mCycle, FacsHome, Facs->FirmwareWakingVector, Facs->XFirmwareWakingVector,
        ((const BootScriptExecutorRecord *)ExecutorHome)->BootScriptExecutorEntrypoint);
  // Found once: q35's TSEG, enabled from the first saving boot on, covers
  // the top of RAM, where the BIOS keeps its tables. The BIOS reads its FACS
  // after the reset has switched TSEG off.
  if (mBiosFacs == 0) mBiosFacs = FindBiosFacs();
  if (!Check(mBiosFacs != 0, "the BIOS's FACS found through RSDP, RSDT and FADT")) FinishScenario();
  SetResumeContinuation(ResumeBootOfCycle);
  SetOsWakeHandler(OsWokeUp);
  SetFirmwareWakingVector(mBiosFacs, ResumeEntryVector());
  Print("[pei] cycle %d: BIOS FACS at 0x%x, Firmware_Waking_Vector 0x%x\n", mCycle, mBiosFacs, ResumeEntryVector());
  if (mVariant->Smm != nullptr) SetUpSmramInSavingBoot(mVariant->Smm);
  RunOs(mCycle);
  Print("[pei] cycle %d: lock boxes saved, resume records written, OS memory filled\n", mCycle);
  if (FailedChecks() != 0) FinishScenario();
  UINT16 PmBlockBase = PmBase(*mBlock);
  Print("[pei] cycle %d: entering S3 through PM1a_CNT at 0x%04x\n", mCycle, PmBlockBase + PM1A_CONTROL_OFFSET);
  EnterS3(PmBlockBase);
}

void RunCycles(const CycleVariant &Variant, UINT32 Limit = MaxCycles) {
  mVariant = &Variant;
  mCycles = CommandLineNumber("cycles=", 3);
  if (!Check(mCycles >= 1 && mCycles <= Limit,
             Limit == MaxCycles ? "cycles=N with N from 1 to 50" : "cycles=N with N from 1 to 100000")) {
    return;
  }
  mCycle = 1;
  SavingBoot();
}

// KVM has no SMM: the PPIs only log, failing at index 1 of each loop.
constexpr SmmVariant SmmOnlySignals = {.Form = SmmS3NeitherForm,
                                       .RealSmram = FALSE,
                                       .OpenFailsAt = 1,
                                       .CloseFailsAt = 1,
                                       .LockFailsAt = 1,
                                       .InitDoneStatus = EFI_SUCCESS,
                                       .ExpectedCallsPc = PcCalls,
                                       .ExpectedCallsQ35 = PcCalls};

constexpr CycleVariant Cycle32 = {.VectorBits = 32, .Smm = nullptr, .X2Apic = FALSE, .BootApicId = 0};
constexpr CycleVariant Cycle16 = {.VectorBits = 16, .Smm = nullptr, .X2Apic = FALSE, .BootApicId = 0};
constexpr CycleVariant CycleSmm32 = {.VectorBits = 32, .Smm = &Smm32, .X2Apic = FALSE, .BootApicId = 0};
constexpr CycleVariant CycleSmmApicId = {.VectorBits = 32, .Smm = &Smm32, .X2Apic = FALSE, .BootApicId = 5};
constexpr CycleVariant CycleSmm64 = {.VectorBits = 32, .Smm = &Smm64, .X2Apic = FALSE, .BootApicId = 0};
// No SMM S3 code, but the anchor HOB: the two SMIs go out through x2APIC's
// MSRs (and nowhere under KVM without SMM).
constexpr CycleVariant CycleX2Apic = {.VectorBits = 32, .Smm = &SmmOnlySignals, .X2Apic = TRUE, .BootApicId = 0};

}  // namespace

void RunS3Cycle32(const MultibootInfo *) { RunCycles(Cycle32); }
void RunS3Cycle16(const MultibootInfo *) { RunCycles(Cycle16); }
void RunS3CycleSmm32(const MultibootInfo *) { RunCycles(CycleSmm32); }
void RunS3CycleSmm64(const MultibootInfo *) { RunCycles(CycleSmm64); }
void RunS3CycleSmmApicId(const MultibootInfo *) { RunCycles(CycleSmmApicId); }
void RunS3CycleX2Apic(const MultibootInfo *) { RunCycles(CycleX2Apic); }
void RunS3Soak(const MultibootInfo *) { RunCycles(Cycle32, MaxSoakCycles); }
