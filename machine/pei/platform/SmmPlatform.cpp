// SMM platform stand-ins. The record's return part is checked where SMM's S3
// code would read it; the calls and messages where the resume ends.
#include "machine/pei/platform/SmmPlatform.h"

#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/Modules.h"
#include "machine/pei/core/PeiStack.h"
#include "machine/pei/platform/ResumeRecords.h"
#include "support/BaseMemory.h"
#include "support/Print.h"
#include "support/Processor.h"

extern "C" {
void SmmS3Entry32(void);
void SmmS3Entry64(void);
__attribute__((noreturn, used)) void SmmS3Main32(const UINT32 *EntryStack);
__attribute__((noreturn, used)) void SmmS3Main64(void);
__attribute__((noreturn)) void SmmS3Return(const SmmS3ResumeRecord *Record);
alignas(16) UINT8 SmmS3Stack[0x2000];
alignas(16) UINT8 SmmReturnStack[0x2000];
// The other processors' SMI handler, copied to SMBASE + 0x8000; its count last.
extern const UINT8 ApSmiHandler[], ApSmiHandlerCount[], ApSmiHandlerEnd[];
// What the 64-bit stand-in saw on entry, saved before it left long mode.
UINT64 Smm64EntryRsp, Smm64EntryRcx, Smm64EntryRdx, Smm64ReturnAddress, Smm64Cr3, Smm64Efer;
UINT16 Smm64Cs;
}

namespace {

constexpr UINTN SmmS3RecordAddress = 0x00970000;
constexpr UINTN PageTables = 0x00A00000;     // PML4, PDPT, one page directory
constexpr UINT64 PageFlags = 0x3;            // present, writable
constexpr UINT64 LargePage = 0x80;           // 2-MiB page in a directory entry
constexpr UINT64 EferLongModeActive = 0x400;
constexpr UINTN CallLogSize = 160;
constexpr UINTN MessageCapacity = 4;

const SmmVariant *mVariant;
UINT32 mBootProcessorEntries;   // the boot processor's own SMIs expected at the reset SMBASE
INT32 mEntriesAtClose;          // entries at the reset SMBASE when SMRAM was first closed; -1 before
UINTN mAcpiS3Context;
UINTN mExecutorRecord;
CHAR8 mCalls[CallLogSize];
UINTN mCallsLength;

struct SentMessage {
  EFI_GUID Guid;
  UINT32 MessageLength;
  UINTN CommSize;
};
SentMessage mMessages[MessageCapacity];
UINTN mMessageCount;

void LogCall(const CHAR8 *Name, UINTN Index, BOOLEAN Fails) {
  CHAR8 Entry[24];
  UINTN Length = FormatAscii(Entry, sizeof(Entry), "%a%a %d%a", mCallsLength == 0 ? "" : ", ", Name, Index,
                             Fails ? "!" : "");
  if (mCallsLength + Length < CallLogSize) {
    MemCopy(mCalls + mCallsLength, Entry, Length + 1);
    mCallsLength += Length;
  }
}

EFI_STATUS RegionCall(const CHAR8 *Name, UINTN Index, UINTN FailsAt) {
  BOOLEAN Fails = Index >= FailsAt;
  LogCall(Name, Index, Fails);
  Print("[smm] %a(%d) -> %r\n", Name, Index, Fails ? EFI_INVALID_PARAMETER : EFI_SUCCESS);
  return Fails ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI MmOpen(const EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  return RegionCall("Open", Index, mVariant->OpenFailsAt);
}
UINT32 EntriesAtFirstClose(void);

EFI_STATUS EFIAPI MmClose(const EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  if (mEntriesAtClose < 0) mEntriesAtClose = (INT32)EntriesAtFirstClose();
  return RegionCall("Close", Index, mVariant->CloseFailsAt);
}
EFI_STATUS EFIAPI MmLock(const EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  return RegionCall("Lock", Index, mVariant->LockFailsAt);
}

EFI_STATUS EFIAPI Communicate(EFI_PEI_SMM_COMMUNICATION_PPI *, void *CommBuffer, UINTN *CommSize) {
  const auto *Header = (const EFI_SMM_COMMUNICATE_HEADER32 *)CommBuffer;
  constexpr EFI_GUID InitDone = S3_SMM_INIT_DONE_GUID;
  if (mMessageCount < MessageCapacity) {
    mMessages[mMessageCount++] = {Header->HeaderGuid, Header->MessageLength, *CommSize};
  }
  EFI_STATUS Status = GuidEqual(&Header->HeaderGuid, &InitDone) ? mVariant->InitDoneStatus : EFI_SUCCESS;
  Print("[smm] Communicate %g, MessageLength %d, size %d -> %r\n", &Header->HeaderGuid, Header->MessageLength,
        *CommSize, Status);
  return Status;
}

EFI_PEI_MM_ACCESS_PPI mMmAccess = {MmOpen, MmClose, MmLock, FALSE, FALSE};
EFI_PEI_SMM_COMMUNICATION_PPI mCommunication = {Communicate};
constexpr EFI_GUID MmAccessGuid = EFI_PEI_MM_ACCESS_PPI_GUID;
constexpr EFI_GUID CommunicationGuid = EFI_PEI_SMM_COMMUNICATION_PPI_GUID;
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
  MemZero(Pml4, 0x3000);
  Pml4[0] = (UINTN)Pdpt | PageFlags;
  Pdpt[0] = (UINTN)Directory | PageFlags;
  for (UINTN Index = 0; Index < 512; Index++) {
    Directory[Index] = ((UINT64)Index << 21) | PageFlags | LargePage;
  }
  return PageTables;
}

constexpr UINT64 SignatureOfNeitherForm = 0x39395F33534D4D53ull;  // "SMMS3_99"
constexpr UINTN Smst = 0x00980000;

SmmS3ResumeRecord *Record(void) { return (SmmS3ResumeRecord *)SmmS3RecordAddress; }

// SMM's part as it filled it at normal boot; the return part holds garbage.
void FillRecord(SmmS3Form Form) {
  SmmS3ResumeRecord *Entry = Record();
  for (UINTN Index = 0; Index < sizeof(*Entry); Index++) ((UINT8 *)Entry)[Index] = 0xCC;
  Entry->Signature = Form == SmmS3Form32   ? SMM_S3_SIGNATURE_32
                     : Form == SmmS3Form64 ? SMM_S3_SIGNATURE_64
                                           : SignatureOfNeitherForm;
  Entry->SmmS3ResumeEntryPoint = Form == SmmS3Form64 ? (UINTN)SmmS3Entry64 : (UINTN)SmmS3Entry32;
  Entry->SmmS3StackBase = (UINTN)SmmS3Stack;
  Entry->SmmS3StackSize = sizeof(SmmS3Stack);
  Entry->SmmS3Cr0 = CpuReadCr0();
  Entry->SmmS3Cr3 = Form == SmmS3Form64 ? BuildPageTables() : 0;
  Entry->SmmS3Cr4 = CpuReadCr4();
  Entry->Smst = Smst;
}

void CreateAnchorHob(void) {
  const EFI_PEI_SERVICES **Services = FoundationServices();
  void *Hob = nullptr;
  EFI_STATUS Status = (*Services)->CreateHob(Services, EFI_HOB_TYPE_GUID_EXTENSION,
                                             sizeof(EFI_HOB_GUID_TYPE) + sizeof(EFI_SMRAM_DESCRIPTOR), &Hob);
  if (!Check(Status == EFI_SUCCESS, "anchor HOB created")) return;
  constexpr EFI_GUID Anchor = S3_ANCHOR_GUID;
  GuidCopy(&((EFI_HOB_GUID_TYPE *)Hob)->Name, &Anchor);
  auto *Smram = (EFI_SMRAM_DESCRIPTOR *)((UINT8 *)Hob + sizeof(EFI_HOB_GUID_TYPE));
  *Smram = {0x000A0000, SmmS3RecordAddress, 0x00020000, 0};
}

// The other processors keep the SMBASE of reset, 0x30000: the BIOS moves only
// the boot processor's, and leaves no handler at SMBASE + 0x8000, where an SMI
// starts them in real-address mode with CS based at SMBASE. The test bed puts
// one there that counts its entries and returns with RSM, so that the SMI the
// resume sends to all but itself ends, and can be waited for.
constexpr UINTN DefaultSmbase = 0x30000;
constexpr UINTN SmiEntryOffset = 0x8000;
constexpr UINT16 FwCfgSelectorPort = 0x510;
constexpr UINT16 FwCfgDataPort = 0x511;
constexpr UINT16 FwCfgSignatureKey = 0x00;
constexpr UINT16 FwCfgProcessorCountKey = 0x05;   // 16 bits
constexpr UINT32 FwCfgSignature = 0x554D4551;     // "QEMU"
constexpr UINTN EntryWaitPauses = 10000000;   // some seconds under TCG

volatile UINT32 *OtherProcessorEntries(void) {
  return (volatile UINT32 *)(DefaultSmbase + SmiEntryOffset + (UINTN)(ApSmiHandlerCount - ApSmiHandler));
}

void InstallOtherProcessorHandler(void) {
  MemCopy((void *)(DefaultSmbase + SmiEntryOffset), ApSmiHandler, (UINTN)(ApSmiHandlerEnd - ApSmiHandler));
}

UINT32 FwCfgRead(UINT16 Key, UINTN Bytes) {
  PortWrite16(FwCfgSelectorPort, Key);
  UINT32 Value = 0;
  for (UINTN Index = 0; Index < Bytes; Index++) Value |= (UINT32)PortRead8(FwCfgDataPort) << (8 * Index);
  return Value;
}

UINT32 ExpectedEntries(void) { return FwCfgRead(FwCfgProcessorCountKey, 2) - 1 + mBootProcessorEntries; }

void WaitForEntries(UINT32 Expected) {
  for (UINTN Pause = 0; Pause < EntryWaitPauses && *OtherProcessorEntries() < Expected; Pause++) CpuPause();
}

// The SMIs go out before SMRAM is closed: by then every one that lands here has.
UINT32 EntriesAtFirstClose(void) {
  WaitForEntries(ExpectedEntries());
  return *OtherProcessorEntries();
}

// Each other processor enters SMM once, for the SMI to all but the sender.
void CheckOtherProcessorsEntered(void) {
  if (!Check(FwCfgRead(FwCfgSignatureKey, 4) == FwCfgSignature, "QEMU's firmware configuration device answers")) {
    return;
  }
  UINT32 Others = FwCfgRead(FwCfgProcessorCountKey, 2) - 1;
  UINT32 Expected = Others + mBootProcessorEntries;
  WaitForEntries(Expected);
  Check(mEntriesAtClose == (INT32)Expected, "the SMIs landing at the reset SMBASE were all taken before SMRAM was closed");
  if (mBootProcessorEntries == 0) {
    Print("[smm] other processors: %d, their SMM entries at SMBASE 0x30000: %d\n", Others, *OtherProcessorEntries());
    Check(*OtherProcessorEntries() == Others, "every other processor entered SMM once");
    return;
  }
  Print("[smm] other processors: %d, SMM entries at SMBASE 0x30000: %d, %d of them expected from the boot processor\n",
        Others, *OtherProcessorEntries(), mBootProcessorEntries);
  Check(*OtherProcessorEntries() == Expected, "every other processor entered SMM once, the boot processor as expected");
}

// What SMM's S3 code reads to come back.
void CheckReturnPart(void) {
  const SmmS3ResumeRecord *Entry = Record();
  Check(Entry->ReturnCs == 0x10, "Return CS is the code selector of S3RestoreConfig2");
  Check((Entry->ReturnEntryPoint >> 32) == 0 &&
            ImageContains(Module(WakeupModule).Image, (UINTN)Entry->ReturnEntryPoint),
        "Return Entry Point in Wakeup, upper half 0");
  Check(Entry->ReturnContext1 == mAcpiS3Context && Entry->ReturnContext2 == mExecutorRecord,
        "Return Context1 and Context2 are the two records");
  Check((Entry->ReturnStackPointer & 3) == 0 && OnPeiStack(Entry->ReturnStackPointer),
        "Return Stack Pointer on the PEI stack, a multiple of 4, upper half 0");
}

}  // namespace

void PrepareSmmPlatform(const SmmVariant *Variant, UINTN AcpiS3Context, UINTN ExecutorRecord) {
  mVariant = Variant;
  mCalls[0] = '\0';
  mCallsLength = 0;
  mMessageCount = 0;
  mAcpiS3Context = AcpiS3Context;
  mExecutorRecord = ExecutorRecord;
  mBootProcessorEntries = 0;
  mEntriesAtClose = -1;
  FillRecord(Variant->Form);
  InstallOtherProcessorHandler();
  CreateAnchorHob();
  const EFI_PEI_SERVICES **Services = FoundationServices();
  Check((*Services)->InstallPpi(Services, mSmmPpis) == EFI_SUCCESS, "MM access and communication PPIs installed");
  const SmmS3ResumeRecord *Entry = Record();
  Print("[smm] SmmS3Record at 0x%x: Stack Base 0x%lx, Stack Size 0x%lx, Resume Entry Point 0x%lx\n",
        SmmS3RecordAddress, (UINT64)Entry->SmmS3StackBase, (UINT64)Entry->SmmS3StackSize,
        (UINT64)Entry->SmmS3ResumeEntryPoint);
}

void ExpectBootProcessorAtResetSmbase(UINT32 Entries) { mBootProcessorEntries = Entries; }

void CheckSmmPlatform(void) {
  Print("[smm] MM access calls: %a\n", mCalls);
  Check(AsciiStringLength(mCalls) == AsciiStringLength(mVariant->ExpectedCalls) &&
            MemCompare(mCalls, mVariant->ExpectedCalls, mCallsLength) == 0,
        "Open, Close and Lock called up to the first error each, in that order");
  constexpr EFI_GUID InitDone = S3_SMM_INIT_DONE_GUID;
  constexpr EFI_GUID EndOfResume = END_OF_S3_RESUME_GUID;
  Check(mMessageCount == 2 && GuidEqual(&mMessages[0].Guid, &InitDone) &&
            GuidEqual(&mMessages[1].Guid, &EndOfResume),
        "SMM told S3SmmInitDone, then EndOfS3Resume");
  for (UINTN Index = 0; Index < mMessageCount; Index++) {
    Check(mMessages[Index].MessageLength == 0 && mMessages[Index].CommSize == 20,
          "a 20-byte message with MessageLength 0");
  }
  Check(PpiInstallCount(&InitDone) == 1, "S3SmmInitDone PPI installed once");
  CheckReturnPart();
  const SmmS3ResumeRecord *Entry = Record();
  Print("[smm] SmmS3Record return part: CS 0x%x, Entry Point 0x%lx, Context1 0x%lx, Context2 0x%lx, Stack Pointer 0x%lx\n",
        Entry->ReturnCs, (UINT64)Entry->ReturnEntryPoint, (UINT64)Entry->ReturnContext1,
        (UINT64)Entry->ReturnContext2, (UINT64)Entry->ReturnStackPointer);
  CheckOtherProcessorsEntered();
}

void SmmS3Main32(const UINT32 *EntryStack) {
  Print("[smm-s3] 32-bit S3 code entered at stack 0x%x: 0x%x 0x%x 0x%x\n", (UINTN)EntryStack, EntryStack[0],
        EntryStack[1], EntryStack[2]);
  Check((UINTN)EntryStack == (UINTN)SmmS3Stack + sizeof(SmmS3Stack) - 12, "entered on Stack Base + Stack Size - 12");
  Check(EntryStack[0] == 0 && EntryStack[1] == mAcpiS3Context && EntryStack[2] == 0,
        "SMM S3 code gets (AcpiS3Context, null) and return address 0");
  CheckReturnPart();
  Print("[smm-s3] returning through Return CS, Return Stack Pointer and Return Entry Point\n");
  SmmS3Return(Record());
}

void SmmS3Main64(void) {
  Print("[smm-s3] 64-bit S3 code entered: CS 0x%x, RSP 0x%lx, RCX 0x%lx, RDX 0x%lx\n", Smm64Cs, Smm64EntryRsp,
        Smm64EntryRcx, Smm64EntryRdx);
  Print("[smm-s3] CR3 0x%lx, EFER 0x%lx; back in 32-bit protected mode\n", Smm64Cr3, Smm64Efer);
  Check(Smm64Cs == 0x38 && (Smm64Efer & EferLongModeActive) != 0, "64-bit mode with code selector 0x38");
  Check(Smm64Cr3 == PageTables, "CR3 from the record's CR3 field");
  Check(Smm64EntryRsp == (UINTN)SmmS3Stack + sizeof(SmmS3Stack) - 0x28,
        "RSP = Stack Base + Stack Size - 0x20, then the call");
  Check(Smm64EntryRcx == mAcpiS3Context && Smm64EntryRdx == 0, "RCX = AcpiS3Context, RDX = 0");
  Check(ImageContains(Module(WakeupModule).Image, (UINTN)Smm64ReturnAddress), "called from Wakeup");
  // A return would land on HLT and, should the processor wake, on HLT again.
  const UINT8 *AfterCall = (const UINT8 *)(UINTN)Smm64ReturnAddress;
  Check(AfterCall[0] == 0xF4 && AfterCall[1] == 0xEB && AfterCall[2] == 0xFD,
        "a return from SMM's 64-bit code halts for good");
  CheckReturnPart();
  Print("[smm-s3] returning through Return CS, Return Stack Pointer and Return Entry Point\n");
  SmmS3Return(Record());
}

__asm__(
    ".section .rodata\n"
    ".code16\n"
    ".globl ApSmiHandler, ApSmiHandlerCount, ApSmiHandlerEnd\n"
    "ApSmiHandler:\n"
    "  lock incl %cs:0x8000 + (ApSmiHandlerCount - ApSmiHandler)\n"
    "  rsm\n"
    ".balign 4\n"
    "ApSmiHandlerCount:\n"
    "  .long 0\n"
    "ApSmiHandlerEnd:\n"
    ".code32\n"

    ".text\n"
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
    "  movl $0xC0000080, %ecx\n"           // IA32_EFER
    "  rdmsr\n"
    "  movl %eax, Smm64Efer\n"
    "  movl %edx, Smm64Efer + 4\n"
    "  pushq $0x10\n"
    "  pushq $SmmCompatibility32\n"
    "  lretq\n"
    ".code32\n"
    "SmmCompatibility32:\n"
    "  movl %cr0, %eax\n"
    "  andl $0x7FFFFFFF, %eax\n"           // paging off: long mode inactive
    "  movl %eax, %cr0\n"
    "  movl $0xC0000080, %ecx\n"
    "  rdmsr\n"
    "  andl $0xFFFFFEFF, %eax\n"           // EFER.LME off
    "  wrmsr\n"
    "  movl %cr4, %eax\n"
    "  andl $0xFFFFFFDF, %eax\n"           // CR4.PAE off
    "  movl %eax, %cr4\n"
    "  movl $0x18, %eax\n"
    "  movw %ax, %ds\n"
    "  movw %ax, %es\n"
    "  movw %ax, %ss\n"
    "  movl $(SmmReturnStack + 0x2000), %esp\n"
    "  call SmmS3Main64\n");
