// SMM platform stand-ins. The record's return part is checked where SMM's S3
// code reads it; the calls and SMM's record of the milestones where the
// resume ends.
#include "machine/pei/platform/SmmPlatform.h"

#include "hw/AsmText.h"
#include "hw/ControlRegisters.h"
#include "hw/HostBridgeSmram.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/Modules.h"
#include "machine/pei/core/PeiStack.h"
#include "machine/pei/platform/ResumeRecords.h"
#include "machine/pei/platform/SmmHandler.h"
#include "machine/pei/platform/SmramLayout.h"
#include "support/BaseMemory.h"
#include "support/Print.h"
#include "support/Processor.h"

// Plays a platform's SMM side of an S3 resume and checks how Wakeup uses it. A saving boot or
// PrepareSmmPlatform puts SMM code, handler and SmmS3Record in place; Wakeup then calls the PPIs
// here and enters SmmS3Entry32 or SmmS3Entry64, which check the record and far-return to Wakeup.
// CheckSmmPlatform judges the collected calls, messages and SMI counts at the end. mLayout selects
// the mode: null means calls are merely logged, otherwise the chipset's SMRAM register is driven.
// PrepareSmmPlatform clears the per-resume state, so it has to run before Wakeup and before
// ExpectSmisToItself.
#define SMRAM_CODE __attribute__((section(".smram.text")))

extern "C" {
void SmmS3Entry32(void);
void SmmS3Entry64(void);
// EntryStack is ESP as it was on entry, so element 0 is the return address and elements 1 and 2
// are the two arguments.
__attribute__((noreturn, used)) SMRAM_CODE void SmmS3Main32(const UINT32 *EntryStack);
__attribute__((noreturn, used)) SMRAM_CODE void SmmS3Main64(void);
// Builds a cdecl frame on the Return Stack Pointer (return address 0, Context1, Context2), pushes
// CS and entry point above it and leaves by a far return. The record is read through EBX because
// ESP changes first, and it must still be readable at that moment.
__attribute__((noreturn)) void SmmS3Return(const SmmS3ResumeRecord *Record);
// SmmS3Entry64 loads ESP with the end of this array once it has left long mode, and SmmS3Main64
// runs on it.
alignas(16) UINT8 SmmReturnStack[0x2000];
// The stand-ins' code as linked for SMRAM, and where the file carries it.
extern const UINT8 SmramCodeStart[], SmramCodeEnd[], SmramCodeLoad[];
// What the 64-bit stand-in saw on entry, saved before it left long mode.
UINT64 Smm64EntryRsp, Smm64EntryRcx, Smm64EntryRdx, Smm64ReturnAddress, Smm64Cr3, Smm64Efer;
UINT16 Smm64Cs;
}

namespace {

// Three consecutive 4-KiB pages, 0x00A00000 to 0x00A02FFF, which must stay untouched until the
// 64-bit S3 code has left long mode.
constexpr UINTN PageTables = 0x00A00000;     // PML4, PDPT, one page directory
constexpr UINT64 PageFlags = 0x3;            // present, writable
constexpr UINT64 LargePage = 0x80;           // 2-MiB page in a directory entry
constexpr UINTN CallLogSize = 160;
constexpr UINTN MessageCapacity = 4;
constexpr UINT8 ReturnPartGarbage = 0xCC;
constexpr UINTN EntryWaitPauses = 10000000;   // some seconds under TCG
constexpr EFI_GUID InitDone = S3_SMM_INIT_DONE_GUID;
constexpr EFI_GUID EndOfResume = END_OF_S3_RESUME_GUID;

const SmmVariant *mVariant;
const SmramLayout *mLayout;        // null without real SMRAM
BOOLEAN mInstalled;                // SMM's code and data are in SMRAM (kept across sleeps)
// SMIs without a command that the boot processor should have taken by the first close; StartRecord
// sets 1 and ExpectSmisToItself overrides it.
UINT32 mSmisToItself;
UINT32 mProcessors;
INT32 mEntriesAtClose[SMRAM_MAX_PROCESSORS];   // the handler's counts when SMRAM was first closed; -1 before
// The SMRAM register when S3SmmInitDone was sent, kept because later calls can no longer show
// whether SMRAM was locked at that moment.
UINT8 mRegisterAtInitDone;
UINTN mAcpiS3Context;
UINTN mExecutorRecord;
// The PPI calls as one string, with "!" after a failed one: Open(0) succeeding and Open(1) failing
// give "Open 0, Open 1!".
CHAR8 mCalls[CallLogSize];
UINTN mCallsLength;
BOOLEAN mStandInRan;

// Without real SMRAM: the messages Communicate got.
struct SentMessage {
  EFI_GUID Guid;
  UINT32 MessageLength;
  UINTN CommSize;
};
SentMessage mMessages[MessageCapacity];
UINTN mMessageCount;

// In SMRAM; without real SMRAM in ordinary memory, where it always was.
constexpr UINTN LoggedRecordAddress = 0x00970000;
// The answer depends on mLayout, so StartRealSmram must have run. With real SMRAM the address can
// be used from outside SMM just while ASEG is open.
SmmS3ResumeRecord *Record(void) {
  return (SmmS3ResumeRecord *)(mLayout != nullptr ? SMM_S3_RECORD_ADDRESS : LoggedRecordAddress);
}

void LogCall(const CHAR8 *Name, UINTN Index, BOOLEAN Fails) {
  CHAR8 Entry[24];
  UINTN Length = FormatAscii(Entry, sizeof(Entry), "%a%a %d%a", mCallsLength == 0 ? "" : ", ", Name, Index,
                             Fails ? "!" : "");
  // The strict comparison leaves room for the terminating null that Length + 1 copies. An entry
  // that does not fit is dropped whole, so mCalls stays a valid string of at most 159 characters.
  if (mCallsLength + Length < CallLogSize) {
    MemCopy(mCalls + mCallsLength, Entry, Length + 1);
    mCallsLength += Length;
  }
}

// FailsAt is the first index that fails: with 1, index 0 succeeds while 1 and above return
// EFI_INVALID_PARAMETER.
EFI_STATUS LoggedCall(const CHAR8 *Name, UINTN Index, UINTN FailsAt) {
  BOOLEAN Fails = Index >= FailsAt;
  LogCall(Name, Index, Fails);
  Print("[smm] %a(%d) -> %r\n", Name, Index, Fails ? EFI_INVALID_PARAMETER : EFI_SUCCESS);
  return Fails ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

// The register's view in the PPI, and the call with the register before and after.
EFI_STATUS Answer(EFI_PEI_MM_ACCESS_PPI *This, const CHAR8 *Name, UINTN Index, UINT8 Before, EFI_STATUS Status,
                  const CHAR8 *Why) {
  // Read again rather than derived from what was written, so that the PPI's state flags and the
  // log show what the chipset accepted, also after a refused call.
  UINT8 After = ReadSmram(*mLayout);
  This->OpenState = (After & SMRAM_D_OPEN) != 0;
  This->LockState = (After & SMRAM_D_LCK) != 0;
  LogCall(Name, Index, EFI_ERROR(Status));
  Print("[smm] %a(%d): SMRAM register 0x%02x -> 0x%02x, %r%a\n", Name, Index, Before, After, Status, Why);
  return Status;
}

// Ends the caller's loop over regions. With two regions, index 2 is the first to come here and is
// logged as "Open 2!"; the SMRAM register and the PPI's flags stay as they are.
EFI_STATUS PastLastRegion(const CHAR8 *Name, UINTN Index) {
  LogCall(Name, Index, TRUE);
  Print("[smm] %a(%d) -> %r: the platform has %d SMRAM regions\n", Name, Index, EFI_INVALID_PARAMETER,
        mLayout->RegionCount);
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI MmOpen(const EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *This, UINTN Index) {
  if (mLayout == nullptr) return LoggedCall("Open", Index, mVariant->OpenFailsAt);
  if (Index >= mLayout->RegionCount) return PastLastRegion("Open", Index);
  UINT8 Before = ReadSmram(*mLayout);
  // A locked register no longer accepts changes to D_OPEN, so the call fails before writing.
  if ((Before & SMRAM_D_LCK) != 0) return Answer(This, "Open", Index, Before, EFI_DEVICE_ERROR, ": locked");
  // D_OPEN is set and D_CLS cleared in one write, since the two must not be set together. The
  // register covers the regions jointly, so opening a second index finds D_OPEN set already.
  WriteSmram(*mLayout, (UINT8)((Before | SMRAM_D_OPEN) & ~SMRAM_D_CLS));
  // The register's own answer decides the status, not the fact that a write was made.
  BOOLEAN Open = (ReadSmram(*mLayout) & SMRAM_D_OPEN) != 0;
  return Answer(This, "Open", Index, Before, Open ? EFI_SUCCESS : EFI_DEVICE_ERROR, Open ? "" : ": D_OPEN stays clear");
}

// Waits until the handler has counted Wakeup's SMIs, or gives up; notes what it saw.
void NoteEntriesAtFirstClose(void) {
  // SMIs to other processors arrive asynchronously, so the counts need time to settle. Running out
  // of pauses is no error here: the counts are noted as they stand and CheckSmmRecord judges them.
  for (UINTN Pause = 0; Pause < EntryWaitPauses; Pause++) {
    // The boot processor must reach mSmisToItself, the others one entry each. The counts come from
    // the mailbox in ordinary memory, which is readable whatever the state of SMRAM.
    BOOLEAN All = Mailbox()->Entries[0] >= mSmisToItself;
    for (UINT32 Index = 1; Index < mProcessors; Index++) All = All && Mailbox()->Entries[Index] >= 1;
    if (All) break;
    CpuPause();
  }
  for (UINT32 Index = 0; Index < mProcessors; Index++) mEntriesAtClose[Index] = (INT32)Mailbox()->Entries[Index];
}

EFI_STATUS EFIAPI MmClose(const EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *This, UINTN Index) {
  if (mLayout == nullptr) return LoggedCall("Close", Index, mVariant->CloseFailsAt);
  if (Index >= mLayout->RegionCount) return PastLastRegion("Close", Index);
  // -1 marks that no close has happened since StartRecord. The counts are taken before the
  // register changes and before a refusal, so a variant whose close fails gets them too.
  if (mEntriesAtClose[0] < 0) NoteEntriesAtFirstClose();
  UINT8 Before = ReadSmram(*mLayout);
  // The variant's refusal leaves the register alone, so SMRAM really stays open afterwards.
  if (Index >= mVariant->CloseFailsAt) return Answer(This, "Close", Index, Before, EFI_DEVICE_ERROR, ": refused");
  // D_CLS stays clear: it would turn SMM's own data accesses away from SMRAM.
  if ((Before & SMRAM_D_OPEN) != 0) WriteSmram(*mLayout, (UINT8)(Before & ~(SMRAM_D_OPEN | SMRAM_D_CLS)));
  // SMRAM that was closed before the call counts as success, which lets the second region's close
  // pass after the first one cleared D_OPEN.
  BOOLEAN Closed = (ReadSmram(*mLayout) & SMRAM_D_OPEN) == 0;
  return Answer(This, "Close", Index, Before, Closed ? EFI_SUCCESS : EFI_DEVICE_ERROR, Closed ? "" : ": D_OPEN stays set");
}

EFI_STATUS EFIAPI MmLock(const EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *This, UINTN Index) {
  if (mLayout == nullptr) return LoggedCall("Lock", Index, mVariant->LockFailsAt);
  if (Index >= mLayout->RegionCount) return PastLastRegion("Lock", Index);
  UINT8 Before = ReadSmram(*mLayout);
  // Locking demands a successful close first. After a refused close D_OPEN is still set, and the
  // lock fails here without touching the register.
  if ((Before & SMRAM_D_OPEN) != 0) return Answer(This, "Lock", Index, Before, EFI_DEVICE_ERROR, ": SMRAM is open");
  WriteSmram(*mLayout, (UINT8)(Before | SMRAM_D_LCK));
  BOOLEAN Locked = (ReadSmram(*mLayout) & SMRAM_D_LCK) != 0;
  return Answer(This, "Lock", Index, Before, Locked ? EFI_SUCCESS : EFI_DEVICE_ERROR, Locked ? "" : ": D_LCK stays clear");
}

EFI_STATUS EFIAPI Communicate(EFI_PEI_SMM_COMMUNICATION_PPI *, void *CommBuffer, UINTN *CommSize) {
  const auto *Header = (const EFI_SMM_COMMUNICATE_HEADER32 *)CommBuffer;
  if (mLayout == nullptr) {
    // Messages beyond the fourth are answered but not kept, which protects mMessages;
    // CheckLoggedMessages expects exactly two.
    if (mMessageCount < MessageCapacity) {
      mMessages[mMessageCount++] = {Header->HeaderGuid, Header->MessageLength, *CommSize};
    }
    EFI_STATUS Status = GuidEqual(&Header->HeaderGuid, &InitDone) ? mVariant->InitDoneStatus : EFI_SUCCESS;
    Print("[smm] Communicate %g, MessageLength %d, size %d -> %r\n", &Header->HeaderGuid, Header->MessageLength,
          *CommSize, Status);
    return Status;
  }
  UINT8 Register = ReadSmram(*mLayout);
  // Noted before the SMI and before the size check, so the value is the state in which the caller
  // sent the message.
  if (GuidEqual(&Header->HeaderGuid, &InitDone)) mRegisterAtInitDone = Register;
  // Keeps the copy below inside the mailbox's 64-byte Buffer; what follows Buffer there is Output.
  if (*CommSize > SMM_COMM_BUFFER_SIZE) {
    Print("[smm] Communicate: a message of %d bytes does not fit the communication buffer\n", *CommSize);
    return EFI_BAD_BUFFER_SIZE;
  }
  // Message and size must be in the mailbox before SmmCall raises the SMI, because the handler
  // reads them from there.
  MemCopy(Mailbox()->Buffer, CommBuffer, *CommSize);
  Mailbox()->CommSize = (UINT32)*CommSize;
  BOOLEAN Answered = SmmCall(SmmCommunicate, 0);
  // The mailbox's Status means something just when SMM answered; otherwise it could be left from
  // an earlier command.
  EFI_STATUS Status = Answered ? Mailbox()->Status : EFI_DEVICE_ERROR;
  Print("[smi] Communicate %g, MessageLength %d, size %d, SMRAM register 0x%02x -> %r%a\n", &Header->HeaderGuid,
        Header->MessageLength, *CommSize, Register, Status, Answered ? "" : ": no answer from SMM");
  return Status;
}

EFI_PEI_MM_ACCESS_PPI mMmAccess = {MmOpen, MmClose, MmLock, FALSE, FALSE};
EFI_PEI_SMM_COMMUNICATION_PPI mCommunication = {Communicate};
constexpr EFI_GUID MmAccessGuid = EFI_PEI_MM_ACCESS_PPI_GUID;
constexpr EFI_GUID CommunicationGuid = EFI_PEI_SMM_COMMUNICATION_PPI_GUID;
// The terminate flag on the last descriptor is what ends InstallPpi's walk through the list, so a
// new entry belongs before it.
EFI_PEI_PPI_DESCRIPTOR mSmmPpis[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, (EFI_GUID *)&MmAccessGuid, &mMmAccess},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&CommunicationGuid,
     &mCommunication},
};

// Identity map of the first GiB with 2-MiB pages, for SMM's 64-bit S3 code.
UINTN BuildPageTables(void) {
  auto *Pml4 = (UINT64 *)PageTables;
  auto *Pdpt = (UINT64 *)(PageTables + 0x1000);
  auto *Directory = (UINT64 *)(PageTables + 0x2000);
  // Entries left at zero are not present, so an access above the first GiB faults instead of
  // reaching some other memory.
  MemZero(Pml4, 0x3000);
  Pml4[0] = (UINTN)Pdpt | PageFlags;
  Pdpt[0] = (UINTN)Directory | PageFlags;
  for (UINTN Index = 0; Index < 512; Index++) {
    // 512 entries of 2 MiB make up the GiB. Entry 5, for example, is 0xA00000 with flags 0x83,
    // giving 0xA00083, and maps the page tables themselves.
    Directory[Index] = ((UINT64)Index << 21) | PageFlags | LargePage;
  }
  return PageTables;
}

// Matches neither the 32-bit nor the 64-bit signature; SmmS3NeitherForm uses it to offer a record
// of unknown form.
constexpr UINT64 SignatureOfNeitherForm = 0x39395F33534D4D53ull;  // "SMMS3_99"
constexpr UINTN Smst = 0x00980000;

// SMM's part as it filled it at normal boot; the return part holds garbage.
// Where SmmS3Record lies in SMRAM, ASEG must be open.
void FillRecord(SmmS3Form Form) {
  SmmS3ResumeRecord *Entry = Record();
  // The whole record is filled before SMM's fields are set, so a return field that Wakeup does not
  // write still holds 0xCC bytes and fails CheckReturnPart.
  for (UINTN Index = 0; Index < sizeof(*Entry); Index++) ((UINT8 *)Entry)[Index] = ReturnPartGarbage;
  Entry->Signature = Form == SmmS3Form32   ? SMM_S3_SIGNATURE_32
                     : Form == SmmS3Form64 ? SMM_S3_SIGNATURE_64
                                           : SignatureOfNeitherForm;
  // The neither form also gets the 32-bit entry point, so the signature alone sets it apart.
  Entry->SmmS3ResumeEntryPoint = Form == SmmS3Form64 ? (UINTN)SmmS3Entry64 : (UINTN)SmmS3Entry32;
  Entry->SmmS3StackBase = SMM_S3_STACK_BASE;
  Entry->SmmS3StackSize = SMM_S3_STACK_SIZE;
  Entry->SmmS3Cr0 = CpuReadCr0();
  // The page tables are built for the 64-bit form, whose CR3 SmmS3Main64 later compares with
  // PageTables.
  Entry->SmmS3Cr3 = Form == SmmS3Form64 ? BuildPageTables() : 0;
  Entry->SmmS3Cr4 = CpuReadCr4();
  Entry->Smst = Smst;
}

// Leaves the HOB through which the record's SMRAM descriptor is found: a GUID HOB header directly
// followed by one EFI_SMRAM_DESCRIPTOR, hence the summed size.
void CreateAnchorHob(void) {
  const EFI_PEI_SERVICES **Services = FoundationServices();
  void *Hob = nullptr;
  EFI_STATUS Status = (*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION,
                                             sizeof(EFI_HOB_GUID_TYPE) + sizeof(EFI_SMRAM_DESCRIPTOR), &Hob);
  if (!Check(Status == EFI_SUCCESS, "anchor HOB created")) return;
  constexpr EFI_GUID Anchor = S3_ANCHOR_GUID;
  GuidCopy(&((EFI_HOB_GUID_TYPE *)Hob)->Name, &Anchor);
  auto *Smram = (EFI_SMRAM_DESCRIPTOR *)((UINT8 *)Hob + sizeof(EFI_HOB_GUID_TYPE));
  // The ASEG part that holds SmmS3Record at its start.
  if (mLayout != nullptr) {
    *Smram = {SMRAM_ASEG_PART, SMM_S3_RECORD_ADDRESS, SMRAM_ASEG_PART_SIZE, EFI_SMRAM_CLOSED};
  } else {
    *Smram = {0x000A0000, (UINTN)Record(), 0x00020000, 0};
  }
}

// Writes two entries, exactly SMM_HANDLER_CAPACITY; a third milestone needs that capacity and the
// offsets pinned in the header raised as well.
void MilestoneHandlers(SmmMilestoneHandler *Handlers) {
  Handlers[0] = {InitDone, mVariant->InitDoneStatus};
  Handlers[1] = {EndOfResume, EFI_SUCCESS};
}

// SMM's code and data into SMRAM while it can still be written from here:
// ASEG opened, TSEG enabled only afterwards. Then every processor's SMBASE
// into SMRAM and SMRAM closed.
BOOLEAN InstallSmm(void) {
  // With D_LCK set ASEG cannot be opened, and the copies below would not reach SMRAM.
  if ((ReadSmram(*mLayout) & SMRAM_D_LCK) != 0) {
    return Check(FALSE, "SMRAM is not locked before the test bed's SMM is installed");
  }
  WriteSmram(*mLayout, SMRAM_OPEN);
  if (mLayout->HasTseg) WriteEsmramc(0);
  MemCopy((void *)SmramCodeStart, SmramCodeLoad, (UINTN)(SmramCodeEnd - SmramCodeStart));
  FillRecord(mVariant->Form);
  SmmMilestoneHandler Handlers[SMM_HANDLER_CAPACITY];
  MilestoneHandlers(Handlers);
  InstallSmmHandler(*mLayout, mProcessors, Handlers, SMM_HANDLER_CAPACITY, SMM_S3_RECORD_ADDRESS);
  // TSEG has to be on before any SMBASE moves, so that handler copies are fetched from enabled
  // SMRAM.
  if (mLayout->HasTseg) WriteEsmramc(ESMRAMC_TSEG_1MB_ON);
  EnableApmSmi(*mLayout);
  // Must precede the relocation: a processor still at the reset SMBASE takes its relocating SMI
  // through this handler.
  InstallResetSmbaseHandler();
  BOOLEAN Moved = RelocateProcessors(*mLayout, mProcessors, TRUE);
  WriteSmram(*mLayout, SMRAM_CLOSED);
  mInstalled = TRUE;
  return Moved;
}

// FALSE stands both for a variant without real SMRAM and for a failed check. mLayout is cleared
// first so that a layout from an earlier cycle cannot select the wrong mode.
BOOLEAN StartRealSmram(const SmmVariant *Variant) {
  mVariant = Variant;
  mLayout = nullptr;
  if (!Variant->RealSmram) return FALSE;
  mLayout = FindSmramLayout();
  if (!Check(mLayout != nullptr, "SMRAM of a pc or q35 machine with RAM below 2.75 GiB")) return FALSE;
  mProcessors = ProcessorCount();
  // The count bounds mEntriesAtClose and the handler's Entries, which hold SMRAM_MAX_PROCESSORS
  // elements.
  return Check(mProcessors >= 1 && mProcessors <= SMRAM_MAX_PROCESSORS, "1 to 4 processors share the test bed's SMRAM");
}

// After a wake: the reset cleared D_LCK and, on q35, G_SMRAME and T_EN, so
// TSEG is plain memory until the platform enables it again. SMBASE is back
// at its reset value (pc's BIOS has moved the boot processor's to 0xA0000).
void SmramAfterWake(void) {
  PrintSmram(*mLayout, "left by the reset and the BIOS's resume path");
  if (mLayout->HasTseg) WriteEsmramc(ESMRAMC_TSEG_1MB_ON);
  WriteSmram(*mLayout, SMRAM_CLOSED);
  PrintSmram(*mLayout, "enabled again, closed");
  Check(ReadSmram(*mLayout) == SMRAM_CLOSED, "SMRAM enabled and closed, not locked, before Wakeup");
  EnableApmSmi(*mLayout);
  // Also clears the stray count that CheckSmmRecord wants to be 0. The SMBASEs are not moved here:
  // that is left to StandInCommon, so an SMI raised before it has run is counted as stray.
  InstallResetSmbaseHandler();
}

// Goes through an SMI because the record and SMM's counts lie in SMRAM, which may be closed and
// locked by now.
BOOLEAN PrepareResume(void) {
  BOOLEAN Answered = SmmCall(SmmPrepareResume, 0);
  Print("[smi] SMM prepared for the next resume%a\n", Answered ? "" : ": no answer from SMM");
  return Check(Answered, "SMM prepares for the next resume");
}

// Each other processor enters SMM once, for the SMI to all but the sender
// (log-only platform, counted at the reset SMBASE).
void CheckOtherProcessorsAtResetSmbase(void) {
  // Asks for the count itself, since StartRealSmram leaves mProcessors unset for a variant without
  // real SMRAM.
  UINT32 Others = ProcessorCount() - 1;
  for (UINTN Pause = 0; Pause < EntryWaitPauses && ResetSmbaseEntries() < Others; Pause++) CpuPause();
  Print("[smm] other processors: %d, their SMM entries at SMBASE 0x30000: %d\n", Others, ResetSmbaseEntries());
  // The wait ends at the expected number, but equality also catches surplus entries.
  Check(ResetSmbaseEntries() == Others, "every other processor entered SMM once");
}

// What SMM's S3 code reads to come back.
void CheckReturnPart(void) {
  const SmmS3ResumeRecord *Entry = Record();
  Check(Entry->ReturnCs == 0x10, "Return CS is the code selector of S3RestoreConfig2");
  // The upper half is tested first because the cast to the 32-bit UINTN would drop it and let a
  // wrong address pass.
  Check((Entry->ReturnEntryPoint >> 32) == 0 &&
            ImageContains(Module(WakeupModule).Image, (UINTN)Entry->ReturnEntryPoint),
        "Return Entry Point in Wakeup, upper half 0");
  Check(Entry->ReturnContext1 == mAcpiS3Context && Entry->ReturnContext2 == mExecutorRecord,
        "Return Context1 and Context2 are the two records");
  Check((Entry->ReturnStackPointer & 3) == 0 && OnPeiStack(Entry->ReturnStackPointer),
        "Return Stack Pointer on the PEI stack, a multiple of 4, upper half 0");
}

// Needed because the record itself cannot be read from outside SMM once SMRAM is closed.
SmmS3ResumeRecord mReturnPartSeen;   // the record as the stand-in read it, for the check at the waking vector

// The calls made, as the platform's regions make them: each loop up to its first error.
BOOLEAN CallsAsExpected(void) {
  // The two lists differ because TSEG changes the number of regions, and with it the index at
  // which each loop ends. Without real SMRAM the pc list applies.
  const CHAR8 *Expected = mLayout != nullptr && mLayout->HasTseg ? mVariant->ExpectedCallsQ35 : mVariant->ExpectedCallsPc;
  Print("[smm] MM access calls: %a\n", mCalls);
  // Equal lengths are required first, so a log that is merely the beginning of the expected text
  // does not pass.
  return Check(AsciiStringLength(mCalls) == AsciiStringLength(Expected) && MemCompare(mCalls, Expected, mCallsLength) == 0,
               "Open, Close and Lock called up to the first error each, in that order");
}

void CheckLoggedMessages(void) {
  Check(mMessageCount == 2 && GuidEqual(&mMessages[0].Guid, &InitDone) && GuidEqual(&mMessages[1].Guid, &EndOfResume),
        "SMM told S3SmmInitDone, then EndOfS3Resume");
  for (UINTN Index = 0; Index < mMessageCount; Index++) {
    // 20 bytes are the bare header: a 16-byte GUID and a 4-byte MessageLength, with no data behind
    // it.
    Check(mMessages[Index].MessageLength == 0 && mMessages[Index].CommSize == 20, "a 20-byte message with MessageLength 0");
  }
}

// SMM's own record, read back through an SMI: the milestones it got, in
// order, and the SMIs without a command it took, per processor.
void CheckSmmRecord(void) {
  Print("[smm] stray SMM entries at the reset SMBASE 0x30000: %d\n", ResetSmbaseEntries());
  Check(ResetSmbaseEntries() == 0, "no SMI entered at the reset SMBASE: every SMBASE was in SMRAM again");
  // SMM copies its data out to the mailbox, as SMRAM cannot be read from here. StartRecord zeroed
  // the mailbox, so a marker found there was written during this resume.
  BOOLEAN Answered = SmmCall(SmmReadData, 0);
  const SmramData &Data = Mailbox()->Output;
  Print("[smi] SMM's record read back%a\n", Answered ? "" : ": no answer from SMM, whose SMBASE is not in SMRAM");
  if (!Check(Answered && MemCompare(Data.Marker, SmramMarker, sizeof(SmramMarker)) == 0,
             "SMM answers from SMRAM with its marker")) {
    return;
  }
  // The capacity bounds the loop even if SMM reports a larger count.
  for (UINT32 Index = 0; Index < Data.MilestoneCount && Index < SMM_MILESTONE_CAPACITY; Index++) {
    const SmmMilestone &Milestone = Data.Milestones[Index];
    Print("[smm] SMM received %g, MessageLength %d, size %d\n", &Milestone.Guid, Milestone.MessageLength,
          Milestone.CommSize);
    Check(Milestone.MessageLength == 0 && Milestone.CommSize == 20, "a 20-byte message with MessageLength 0");
  }
  Check(Data.MilestoneCount == 2 && GuidEqual(&Data.Milestones[0].Guid, &InitDone) &&
            GuidEqual(&Data.Milestones[1].Guid, &EndOfResume),
        "SMM received S3SmmInitDone, then EndOfS3Resume");
  UINT32 Others = 0, OthersAtClose = 0;
  BOOLEAN EachOnce = TRUE;
  for (UINT32 Index = 1; Index < mProcessors; Index++) {
    Others += Data.Entries[Index];
    OthersAtClose += (UINT32)mEntriesAtClose[Index];
    // One entry at the first close and still one now means the SMI neither came late nor came
    // twice. With four processors the sums print as 3 and 3.
    EachOnce = EachOnce && Data.Entries[Index] == 1 && mEntriesAtClose[Index] == 1;
  }
  Print("[smm] Wakeup's SMIs taken by the handler in SMRAM: %d on the boot processor, %d on the %d others; "
        "when SMRAM was first closed: %d and %d\n", Data.Entries[0], Others, mProcessors - 1, mEntriesAtClose[0],
        OthersAtClose);
  Check(Data.Entries[0] == mSmisToItself && mEntriesAtClose[0] == (INT32)mSmisToItself && EachOnce,
        "Wakeup's SMIs were taken in SMRAM, every one before SMRAM was first closed");
}

void StartRecord(UINTN AcpiS3Context, UINTN ExecutorRecord) {
  mCalls[0] = '\0';
  mCallsLength = 0;
  mMessageCount = 0;
  mAcpiS3Context = AcpiS3Context;
  mExecutorRecord = ExecutorRecord;
  mSmisToItself = 1;
  mStandInRan = FALSE;
  mRegisterAtInitDone = 0;
  // Arms the wait in MmClose again for this resume.
  for (INT32 &Entries : mEntriesAtClose) Entries = -1;
  // Old counts left in the mailbox would end that wait at once, so they are wiped together with
  // any old command and status.
  MemZero((void *)Mailbox(), sizeof(SmmMailbox));
}

}  // namespace

// The first cycle installs SMM; later cycles find it in locked SMRAM and just move the SMBASEs,
// with ASEG closed. Any failed step returns before the lock is set.
void SetUpSmramInSavingBoot(const SmmVariant *Variant) {
  if (!StartRealSmram(Variant)) return;
  // The same lines in every cycle: later ones find SMM in SMRAM, locked since the resume.
  PrintSmram(*mLayout, "before the saving boot's SMM set-up");
  if (!mInstalled) {
    if (!InstallSmm()) return;
  } else {
    EnableApmSmi(*mLayout);
    if (!RelocateProcessors(*mLayout, mProcessors, FALSE)) return;
  }
  if (!PrepareResume()) return;
  UINT8 Register = ReadSmram(*mLayout);
  // After a resume that already locked SMRAM the write is skipped, as the register no longer
  // accepts it.
  if ((Register & SMRAM_D_LCK) == 0) WriteSmram(*mLayout, (UINT8)(Register | SMRAM_D_LCK));
  PrintSmram(*mLayout, "closed and locked before the OS runs");
  Check(ReadSmram(*mLayout) == SMRAM_LOCKED, "SMRAM closed and locked before the OS runs");
}

void PrepareSmmPlatform(const SmmVariant *Variant, UINTN AcpiS3Context, UINTN ExecutorRecord) {
  StartRecord(AcpiS3Context, ExecutorRecord);
  if (StartRealSmram(Variant)) {
    // SMM from an earlier saving boot is kept and SMRAM merely enabled again; without one, SMM is
    // installed now.
    if (mInstalled) {
      SmramAfterWake();
    } else {
      PrintSmram(*mLayout, "found");
      if (InstallSmm()) {
        PrintSmram(*mLayout, "SMM installed, SMRAM closed");
        PrepareResume();
      }
    }
  } else {
    MemCopy((void *)SmramCodeStart, SmramCodeLoad, (UINTN)(SmramCodeEnd - SmramCodeStart));
    FillRecord(Variant->Form);
    // Without relocation every processor's SMI enters at the reset SMBASE, where this handler
    // counts it for CheckOtherProcessorsAtResetSmbase.
    InstallResetSmbaseHandler();
  }
  CreateAnchorHob();
  const EFI_PEI_SERVICES **Services = FoundationServices();
  Check((*Services)->InstallPpi(Services, mSmmPpis) == EFI_SUCCESS, "MM access and communication PPIs installed");
  Print("[smm] SmmS3Record at 0x%x; SMM S3 code at 0x%x, its stack 0x%x, 0x%x bytes\n", (UINTN)Record(),
        (UINTN)(Variant->Form == SmmS3Form64 ? SmmS3Entry64 : SmmS3Entry32), SMM_S3_STACK_BASE, SMM_S3_STACK_SIZE);
}

// Call it after PrepareSmmPlatform, which sets the count back to 1, and before SMRAM is first
// closed, when the count is used.
void ExpectSmisToItself(UINT32 Count) { mSmisToItself = Count; }

void PrepareSmmForNextResume(void) {
  if (mLayout != nullptr) PrepareResume();
}

void CheckSmmPlatform(void) {
  CallsAsExpected();
  Check(PpiInstallCount(&InitDone) == 1, "S3SmmInitDone PPI installed once");
  if (mLayout == nullptr) {
    CheckLoggedMessages();
    CheckReturnPart();
    const SmmS3ResumeRecord *Entry = Record();
    Print("[smm] SmmS3Record return part: CS 0x%x, Entry Point 0x%lx, Context1 0x%lx, Context2 0x%lx, Stack Pointer 0x%lx\n",
          Entry->ReturnCs, (UINT64)Entry->ReturnEntryPoint, (UINT64)Entry->ReturnContext1,
          (UINT64)Entry->ReturnContext2, (UINT64)Entry->ReturnStackPointer);
    CheckOtherProcessorsAtResetSmbase();
    return;
  }
  if (mVariant->Form != SmmS3NeitherForm) {
    Check(mStandInRan, "SMM's S3 code ran in SMRAM: Wakeup opened it first");
    const SmmS3ResumeRecord &Entry = mReturnPartSeen;
    Print("[smm] SmmS3Record return part as SMM's S3 code read it: CS 0x%x, Entry Point 0x%lx, Context1 0x%lx, "
          "Context2 0x%lx, Stack Pointer 0x%lx\n", Entry.ReturnCs, (UINT64)Entry.ReturnEntryPoint,
          (UINT64)Entry.ReturnContext1, (UINT64)Entry.ReturnContext2, (UINT64)Entry.ReturnStackPointer);
  }
  // When a close is refused SMRAM stays open and the lock fails too, so the closed and locked
  // state is required just for variants whose closes succeed.
  if (mVariant->CloseFailsAt == SMM_NEVER_FAILS) {
    Check((mRegisterAtInitDone & (SMRAM_D_LCK | SMRAM_D_OPEN)) == SMRAM_D_LCK,
          "S3SmmInitDone reached SMM after SMRAM was closed and locked");
  }
  CheckSmmRecord();
}

// The stand-ins: what a platform's SMM S3 code does, then back to Wakeup.
SMRAM_CODE void StandInCommon(void) {
  CheckReturnPart();
  // Taken here while the record is readable; CheckSmmPlatform prints this copy later.
  MemCopy(&mReturnPartSeen, Record(), sizeof(mReturnPartSeen));
  mStandInRan = TRUE;
  if (mLayout != nullptr) {
    // The wake put the SMBASEs back to their reset values, so they are moved before Wakeup
    // continues and raises its own SMIs. Whether ASEG is open is read from the register, as it
    // decides how an SMBASE at 0xA0000 is handled.
    RelocateProcessors(*mLayout, mProcessors, (ReadSmram(*mLayout) & SMRAM_D_OPEN) != 0);
    Print("[smm-s3] every processor's SMBASE in SMRAM again\n");
  }
  Print("[smm-s3] returning through Return CS, Return Stack Pointer and Return Entry Point\n");
}

void SmmS3Main32(const UINT32 *EntryStack) {
  Print("[smm-s3] 32-bit S3 code entered at stack 0x%x: 0x%x 0x%x 0x%x\n", (UINTN)EntryStack, EntryStack[0],
        EntryStack[1], EntryStack[2]);
  // Two 4-byte arguments and the return address make 12 bytes below the top of the stack.
  Check((UINTN)EntryStack == SMM_S3_STACK_BASE + SMM_S3_STACK_SIZE - 12, "entered on Stack Base + Stack Size - 12");
  Check(EntryStack[0] == 0 && EntryStack[1] == mAcpiS3Context && EntryStack[2] == 0,
        "SMM S3 code gets (AcpiS3Context, null) and return address 0");
  StandInCommon();
  SmmS3Return(Record());
}

void SmmS3Main64(void) {
  Print("[smm-s3] 64-bit S3 code entered: CS 0x%x, RSP 0x%lx, RCX 0x%lx, RDX 0x%lx\n", Smm64Cs, Smm64EntryRsp,
        Smm64EntryRcx, Smm64EntryRdx);
  Print("[smm-s3] CR3 0x%lx, EFER 0x%lx; back in 32-bit protected mode\n", Smm64Cr3, Smm64Efer);
  Check(Smm64Cs == 0x38 && (Smm64Efer & EFER_LMA) != 0, "64-bit mode with code selector 0x38");
  Check(Smm64Cr3 == PageTables, "CR3 from the record's CR3 field");
  // The 0x20 bytes are the shadow space of the Microsoft x64 calling convention; the call pushes
  // another 8 bytes, which gives 0x28.
  Check(Smm64EntryRsp == SMM_S3_STACK_BASE + SMM_S3_STACK_SIZE - 0x28,
        "RSP = Stack Base + Stack Size - 0x20, then the call");
  Check(Smm64EntryRcx == mAcpiS3Context && Smm64EntryRdx == 0, "RCX = AcpiS3Context, RDX = 0");
  Check(ImageContains(Module(WakeupModule).Image, (UINTN)Smm64ReturnAddress), "called from Wakeup");
  // A return would land on HLT and, should the processor wake, on HLT again.
  const UINT8 *AfterCall = (const UINT8 *)(UINTN)Smm64ReturnAddress;
  // F4 is HLT and EB FD a two-byte jump by -3. Counted from its end at offset 3, that leads back
  // to offset 0, the HLT.
  Check(AfterCall[0] == 0xF4 && AfterCall[1] == 0xEB && AfterCall[2] == 0xFD,
        "a return from SMM's 64-bit code halts for good");
  StandInCommon();
  SmmS3Return(Record());
}

// SmmS3Entry64 saves RSP, RCX, RDX and the return address before anything changes them. The far
// return to selector 0x10 enters compatibility mode, and then the order is fixed: paging off
// first, as EFER.LME and CR4.PAE cannot be cleared while long mode is active. Data segments and a
// fresh stack follow before C code runs. SmmS3Return uses byte offsets into the packed record: the
// 2-byte CS at 56, then 8-byte fields at 58, 66, 74 and 82, of which it takes the low 4 bytes.
__asm__(
    ".section .smram.text, \"ax\"\n"
    ".globl SmmS3Entry32\n"
    "SmmS3Entry32:\n"
    "  movl %esp, %eax\n"
    "  pushl %eax\n"
    "  call SmmS3Main32\n"

    ".globl SmmS3Return\n"
    "SmmS3Return:\n"                       // (Record)
    "  movl 4(%esp), %ebx\n"
    "  movl 82(%ebx), %esp\n"              // Return Stack Pointer
    "  pushl 74(%ebx)\n"                   // Return Context2
    "  pushl 66(%ebx)\n"                   // Return Context1
    "  pushl $0\n"                         // return address
    "  movzwl 56(%ebx), %eax\n"            // Return CS
    "  pushl %eax\n"
    "  pushl 58(%ebx)\n"                   // Return Entry Point
    "  lret\n"

    // Entered in 64-bit mode; notes what it was given, then leaves long mode
    // through a compatibility-mode segment (0x10 of the loaded GDT).
    ".code64\n"
    ".globl SmmS3Entry64\n"
    "SmmS3Entry64:\n"
    "  movq %rsp, Smm64EntryRsp\n"
    "  movq %rcx, Smm64EntryRcx\n"
    "  movq %rdx, Smm64EntryRdx\n"
    "  movq (%rsp), %rax\n"
    "  movq %rax, Smm64ReturnAddress\n"
    "  movq %cr3, %rax\n"
    "  movq %rax, Smm64Cr3\n"
    "  movw %cs, %ax\n"
    "  movw %ax, Smm64Cs\n"
    "  movl $" HW_ASM_TEXT(MSR_IA32_EFER) ", %ecx\n"
    "  rdmsr\n"
    "  movl %eax, Smm64Efer\n"
    "  movl %edx, Smm64Efer + 4\n"
    "  pushq $0x10\n"
    "  pushq $SmmCompatibility32\n"
    "  lretq\n"
    ".code32\n"
    "SmmCompatibility32:\n"
    "  movl %cr0, %eax\n"
    "  andl $~" HW_ASM_TEXT(CR0_PG) " & 0xFFFFFFFF, %eax\n"  // paging off: long mode inactive
    "  movl %eax, %cr0\n"
    "  movl $" HW_ASM_TEXT(MSR_IA32_EFER) ", %ecx\n"
    "  rdmsr\n"
    "  andl $~" HW_ASM_TEXT(EFER_LME) ", %eax\n"
    "  wrmsr\n"
    "  movl %cr4, %eax\n"
    "  andl $~" HW_ASM_TEXT(CR4_PAE) ", %eax\n"
    "  movl %eax, %cr4\n"
    "  movl $0x18, %eax\n"
    "  movw %ax, %ds\n"
    "  movw %ax, %es\n"
    "  movw %ax, %ss\n"
    "  movl $(SmmReturnStack + 0x2000), %esp\n"
    "  call SmmS3Main64\n"
    ".text\n");
