// The test bed's SMI handlers. Both run as SMM enters them: 16-bit code at
// SMBASE + 0x8000 with CS based at SMBASE and the data segments flat from 0,
// so 32-bit addresses reach SMRAM, the mailbox and the state save area alike.
// Neither touches the stack.
#include "machine/pei/platform/SmmHandler.h"

#include "hw/ApmControl.h"
#include "hw/HostBridgeSmram.h"
#include "hw/Ich9Lpc.h"
#include "hw/LocalApic.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/platform/PciConfig.h"
#include "support/BaseMemory.h"
#include "support/Processor.h"

#define SMM_STR2(Value) #Value
#define SMM_STR(Value) SMM_STR2(Value)

extern "C" {
extern const UINT8 SmiHandler[], SmiHandlerData[], SmiHandlerCpu[], SmiHandlerEnd[];
extern const UINT8 ResetSmbaseHandler[], ResetSmbaseCount[], ResetSmbaseHandlerEnd[];
}

const UINT8 SmramMarker[16] = {'S', 'M', 'R', 'A', 'M', ' ', 'm', 'a', 'r', 'k', 'e', 'r', 0x5A, 0xA5, 0x3C, 0xC3};

namespace {

constexpr UINTN ResetSmbase = 0x30000;
constexpr UINTN BiosSmbase = 0xA0000;
constexpr UINTN SmiEntryOffset = 0x8000;
constexpr UINT8 ApmCommand = 0x5A;             // any value: the mailbox says what is asked
constexpr UINTN AnswerPauses = 10000000;        // some seconds under TCG
constexpr UINTN IcrLow = DEFAULT_LOCAL_APIC_BASE + XAPIC_ICR_LOW_OFFSET;
constexpr UINTN IcrHigh = DEFAULT_LOCAL_APIC_BASE + XAPIC_ICR_HIGH_OFFSET;
constexpr UINTN ApicIdRegister = DEFAULT_LOCAL_APIC_BASE + XAPIC_ID_OFFSET;
constexpr UINT32 IcrSmi = ICR_DELIVERY_MODE(ICR_DELIVERY_MODE_SMI) | ICR_LEVEL_ASSERT;
static_assert(IcrSmi == 0x4200, "SMI, level assert, physical destination, no shorthand");
constexpr UINTN BiosEntryBytes = 0x80;   // saved and put back around a move from 0xA0000

UINTN HandlerSize(void) { return (UINTN)(SmiHandlerEnd - SmiHandler); }

BOOLEAN WaitForAnswer(void) {
  for (UINTN Pause = 0; Pause < AnswerPauses; Pause++) {
    if (Mailbox()->Done != 0) return TRUE;
    CpuPause();
  }
  Mailbox()->Command = SmmNoCommand;
  return FALSE;
}

void Ask(SmmCommand Command, UINT32 Argument) {
  Mailbox()->Argument = Argument;
  Mailbox()->Done = 0;
  Mailbox()->Command = Command;
}

// By physical destination, this processor too: QEMU 7.2's "self" shorthand
// misses a processor whose APIC ID is not its index.
BOOLEAN SendSmi(UINT32 ApicId) {
  for (UINTN Pause = 0; (CpuMmioRead32(IcrLow) & ICR_DELIVERY_STATUS) != 0; Pause++) {
    if (Pause == AnswerPauses) return Check(FALSE, "the local APIC finishes sending an IPI");
    CpuPause();
  }
  CpuMmioWrite32(IcrHigh, ApicId << XAPIC_ICR_DESTINATION_SHIFT);
  CpuMmioWrite32(IcrLow, IcrSmi);
  return TRUE;
}

// The boot processor by the ID it has now; the others by their index, which
// is their APIC ID on QEMU.
UINT32 ApicIdOf(UINT32 Index) { return Index == 0 ? CpuMmioRead32(ApicIdRegister) >> XAPIC_ID_SHIFT : Index; }

}  // namespace

void InstallSmmHandler(const SmramLayout &Layout, UINT32 Processors, const SmmMilestoneHandler *Handlers,
                       UINT32 HandlerCount, UINTN Record) {
  auto *Data = (SmramData *)Layout.HandlerData;
  MemZero(Data, sizeof(*Data));
  MemCopy(Data->Marker, SmramMarker, sizeof(SmramMarker));
  Data->HandlerCount = HandlerCount;
  Data->Record = (UINT32)Record;
  MemCopy(Data->Handlers, Handlers, HandlerCount * sizeof(*Handlers));
  for (UINT32 Index = 0; Index < Processors; Index++) {
    UINT8 *Entry = (UINT8 *)(SmbaseOf(Layout, Index) + SmiEntryOffset);
    MemCopy(Entry, SmiHandler, HandlerSize());
    *(UINT32 *)(Entry + (SmiHandlerData - SmiHandler)) = (UINT32)Layout.HandlerData;
    *(UINT32 *)(Entry + (SmiHandlerCpu - SmiHandler)) = Index;
  }
}

void InstallResetSmbaseHandler(void) {
  MemCopy((void *)(ResetSmbase + SmiEntryOffset), ResetSmbaseHandler,
          (UINTN)(ResetSmbaseHandlerEnd - ResetSmbaseHandler));
}

UINT32 ResetSmbaseEntries(void) {
  return *(volatile UINT32 *)(ResetSmbase + SmiEntryOffset + (UINTN)(ResetSmbaseCount - ResetSmbaseHandler));
}

BOOLEAN RelocateProcessors(const SmramLayout &Layout, UINT32 Processors, BOOLEAN AsegOpen) {
  UINT8 BiosEntry[BiosEntryBytes];
  UINT8 *BiosHandler = (UINT8 *)(BiosSmbase + SmiEntryOffset);
  UINTN Size = (UINTN)(ResetSmbaseHandlerEnd - ResetSmbaseHandler);
  if (!Check(Size <= sizeof(BiosEntry), "the reset-SMBASE handler fits the saved BIOS entry bytes")) return FALSE;
  if (AsegOpen) {
    MemCopy(BiosEntry, BiosHandler, sizeof(BiosEntry));
    MemCopy(BiosHandler, ResetSmbaseHandler, Size);
  }
  UINT32 Moved = 0;
  while (Moved < Processors) {
    Ask(SmmRelocate, (UINT32)SmbaseOf(Layout, Moved));
    if (!SendSmi(ApicIdOf(Moved)) || !WaitForAnswer()) break;
    Moved++;
  }
  if (AsegOpen) MemCopy(BiosHandler, BiosEntry, sizeof(BiosEntry));
  INTN Step = (INTN)SmbaseOf(Layout, 1) - (INTN)SmbaseOf(Layout, 0);
  Print("[smi] SMBASE of processors 0 to %d moved into SMRAM: processor 0 at 0x%x, each next one 0x%x %a%a\n",
        Processors - 1, SmbaseOf(Layout, 0), Step < 0 ? -Step : Step, Step < 0 ? "below" : "above",
        Moved == Processors ? "" : "; no answer from the SMM of processor");
  if (Moved != Processors) Print("[smm] processor %d did not move its SMBASE\n", Moved);
  return Check(Moved == Processors, "every processor's SMM moved its SMBASE into SMRAM");
}

BOOLEAN SmmCall(SmmCommand Command, UINT32 Argument) {
  Ask(Command, Argument);
  PortWrite8(APM_CONTROL_PORT, ApmCommand);
  return WaitForAnswer();
}

void EnableApmSmi(const SmramLayout &Layout) {
  if (Layout.HasTseg) {
    UINT16 Port = (UINT16)((PciRead32(ICH9_PMBASE) & ICH9_PMBASE_BASE_MASK) + ICH9_SMI_EN_OFFSET);
    UINT32 Before = PortRead32(Port);
    PortWrite32(Port, Before | ICH9_SMI_EN_APM);
    Print("[smm] APM SMI enable: SMI_EN at 0x%04x 0x%08x, then 0x%08x\n", Port, Before, PortRead32(Port));
    return;
  }
  UINT32 Before = PciRead32(PIIX4_DEVACTB);
  PciWrite32(PIIX4_DEVACTB, Before | PIIX4_DEVACTB_APMC_EN);
  Print("[smm] APM SMI enable: PIIX4 DEVACTB 0x%08x, then 0x%08x\n", Before, PciRead32(PIIX4_DEVACTB));
}

// The SMRAM handler. Without a command it counts the entry for its processor
// (in SMRAM and in the mailbox) and returns; commands answer through Done.
__asm__(
    ".section .rodata\n"
    ".code16\n"
    ".globl SmiHandler, SmiHandlerData, SmiHandlerCpu, SmiHandlerEnd\n"
    "SmiHandler:\n"
    "  movl %cs:0x8000 + (SmiHandlerData - SmiHandler), %ebx\n"
    "  movl $" SMM_STR(SMM_MAILBOX_ADDRESS) ", %esi\n"
    "  movl " SMM_STR(SMM_MAILBOX_COMMAND) "(%esi), %eax\n"
    "  cmpl $1, %eax\n"
    "  je 10f\n"
    "  cmpl $2, %eax\n"
    "  je 20f\n"
    "  cmpl $3, %eax\n"
    "  je 30f\n"
    "  cmpl $4, %eax\n"
    "  je 40f\n"
    "  movl %cs:0x8000 + (SmiHandlerCpu - SmiHandler), %ecx\n"
    "  lock incl " SMM_STR(SMRAM_DATA_ENTRIES) "(%ebx,%ecx,4)\n"
    "  movl " SMM_STR(SMRAM_DATA_ENTRIES) "(%ebx,%ecx,4), %eax\n"
    "  movl %eax, " SMM_STR(SMM_MAILBOX_ENTRIES) "(%esi,%ecx,4)\n"
    "  rsm\n"
    // Relocate: the SMBASE field of this processor's state save map.
    "10:\n"
    "  movl " SMM_STR(SMM_MAILBOX_ARGUMENT) "(%esi), %eax\n"
    "  cmpw $" SMM_STR(SMM_REVISION_64_LOW) ", %cs:" SMM_STR(SMM_REVISION_OFFSET) "\n"
    "  jne 11f\n"
    "  movl %eax, %cs:" SMM_STR(SMM_SMBASE_OFFSET_64) "\n"
    "  jmp 90f\n"
    "11:\n"
    "  movl %eax, %cs:" SMM_STR(SMM_SMBASE_OFFSET_32) "\n"
    "  jmp 90f\n"
    // Communicate: the handler registered for HeaderGuid answers; the
    // milestone, its MessageLength and the size are kept in SMRAM.
    "20:\n"
    "  leal " SMM_STR(SMRAM_DATA_HANDLERS) "(%ebx), %edi\n"
    "  movl " SMM_STR(SMRAM_DATA_HANDLER_COUNT) "(%ebx), %ecx\n"
    "  movl $0x8000000E, %edx\n"                     // EFI_NOT_FOUND
    "21:\n"
    "  testl %ecx, %ecx\n"
    "  jz 29f\n"
    "  movl " SMM_STR(SMM_MAILBOX_BUFFER) "(%esi), %eax\n"
    "  cmpl (%edi), %eax\n"
    "  jne 28f\n"
    "  movl " SMM_STR(SMM_MAILBOX_BUFFER) "+4(%esi), %eax\n"
    "  cmpl 4(%edi), %eax\n"
    "  jne 28f\n"
    "  movl " SMM_STR(SMM_MAILBOX_BUFFER) "+8(%esi), %eax\n"
    "  cmpl 8(%edi), %eax\n"
    "  jne 28f\n"
    "  movl " SMM_STR(SMM_MAILBOX_BUFFER) "+12(%esi), %eax\n"
    "  cmpl 12(%edi), %eax\n"
    "  jne 28f\n"
    "  movl 16(%edi), %edx\n"
    "  movl " SMM_STR(SMRAM_DATA_MILESTONE_COUNT) "(%ebx), %eax\n"
    "  cmpl $" SMM_STR(SMM_MILESTONE_CAPACITY) ", %eax\n"
    "  jae 29f\n"
    "  incl " SMM_STR(SMRAM_DATA_MILESTONE_COUNT) "(%ebx)\n"
    "  leal (%eax,%eax,2), %eax\n"
    "  leal " SMM_STR(SMRAM_DATA_MILESTONES) "(%ebx,%eax,8), %edi\n"
    "  movl " SMM_STR(SMM_MAILBOX_BUFFER) "(%esi), %eax\n"
    "  movl %eax, (%edi)\n"
    "  movl " SMM_STR(SMM_MAILBOX_BUFFER) "+4(%esi), %eax\n"
    "  movl %eax, 4(%edi)\n"
    "  movl " SMM_STR(SMM_MAILBOX_BUFFER) "+8(%esi), %eax\n"
    "  movl %eax, 8(%edi)\n"
    "  movl " SMM_STR(SMM_MAILBOX_BUFFER) "+12(%esi), %eax\n"
    "  movl %eax, 12(%edi)\n"
    "  movl " SMM_STR(SMM_MAILBOX_BUFFER) "+16(%esi), %eax\n"
    "  movl %eax, 16(%edi)\n"
    "  movl " SMM_STR(SMM_MAILBOX_COMM_SIZE) "(%esi), %eax\n"
    "  movl %eax, 20(%edi)\n"
    "  jmp 29f\n"
    "28:\n"
    "  addl $20, %edi\n"
    "  decl %ecx\n"
    "  jmp 21b\n"
    "29:\n"
    "  movl %edx, " SMM_STR(SMM_MAILBOX_STATUS) "(%esi)\n"
    "  jmp 90f\n"
    // Read: all of SMM's data into the mailbox.
    "30:\n"
    "  leal " SMM_STR(SMM_MAILBOX_OUTPUT) "(%esi), %edi\n"
    "  movl %esi, %edx\n"
    "  movl %ebx, %esi\n"
    "  movl $" SMM_STR(SMRAM_DATA_SIZE) ", %ecx\n"
    "  .byte 0x67\n"                           // 32-bit addresses: ESI, EDI, ECX
    "  rep movsb\n"
    "  movl %edx, %esi\n"
    "  jmp 90f\n"
    // Prepare for the next resume: garbage in SmmS3Record's return part
    // (Return CS at 56 up to Smst at 90), counts and milestones cleared.
    "40:\n"
    "  movl " SMM_STR(SMRAM_DATA_RECORD) "(%ebx), %edi\n"
    "  addl $56, %edi\n"
    "  movl $34, %ecx\n"
    "  movb $0xCC, %al\n"
    "  .byte 0x67\n"
    "  rep stosb\n"
    "  movl $0, " SMM_STR(SMRAM_DATA_MILESTONE_COUNT) "(%ebx)\n"
    "  leal " SMM_STR(SMRAM_DATA_ENTRIES) "(%ebx), %edi\n"
    "  movl $" SMM_STR(SMRAM_MAX_PROCESSORS) ", %ecx\n"
    "  xorl %eax, %eax\n"
    "  .byte 0x67\n"
    "  rep stosl\n"
    "  leal " SMM_STR(SMM_MAILBOX_ENTRIES) "(%esi), %edi\n"
    "  movl $" SMM_STR(SMRAM_MAX_PROCESSORS) ", %ecx\n"
    "  .byte 0x67\n"
    "  rep stosl\n"
    "90:\n"
    "  movl $0, " SMM_STR(SMM_MAILBOX_COMMAND) "(%esi)\n"
    "  movl $1, " SMM_STR(SMM_MAILBOX_DONE) "(%esi)\n"
    "  rsm\n"
    ".balign 4\n"
    "SmiHandlerData:\n"
    "  .long 0\n"
    "SmiHandlerCpu:\n"
    "  .long 0\n"
    "SmiHandlerEnd:\n"

    // At the reset SMBASE (and, for a move, at the BIOS's 0xA0000): moves
    // SMBASE when asked, otherwise counts a stray entry and returns.
    ".globl ResetSmbaseHandler, ResetSmbaseCount, ResetSmbaseHandlerEnd\n"
    "ResetSmbaseHandler:\n"
    "  movl $" SMM_STR(SMM_MAILBOX_ADDRESS) ", %esi\n"
    "  cmpl $1, " SMM_STR(SMM_MAILBOX_COMMAND) "(%esi)\n"
    "  jne 50f\n"
    "  movl " SMM_STR(SMM_MAILBOX_ARGUMENT) "(%esi), %eax\n"
    "  cmpw $" SMM_STR(SMM_REVISION_64_LOW) ", %cs:" SMM_STR(SMM_REVISION_OFFSET) "\n"
    "  jne 51f\n"
    "  movl %eax, %cs:" SMM_STR(SMM_SMBASE_OFFSET_64) "\n"
    "  jmp 52f\n"
    "51:\n"
    "  movl %eax, %cs:" SMM_STR(SMM_SMBASE_OFFSET_32) "\n"
    "52:\n"
    "  movl $0, " SMM_STR(SMM_MAILBOX_COMMAND) "(%esi)\n"
    "  movl $1, " SMM_STR(SMM_MAILBOX_DONE) "(%esi)\n"
    "  rsm\n"
    "50:\n"
    "  lock incl %cs:0x8000 + (ResetSmbaseCount - ResetSmbaseHandler)\n"
    "  rsm\n"
    ".balign 4\n"
    "ResetSmbaseCount:\n"
    "  .long 0\n"
    "ResetSmbaseHandlerEnd:\n"
    ".code32\n"
    ".text\n");
