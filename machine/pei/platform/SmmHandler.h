// The test bed's SMM: one SMI handler, copied to every processor's SMBASE +
// 0x8000 in SMRAM, with its data (a marker, the milestone handlers, the
// milestones received, the SMIs that came without a command); the handler at
// the reset SMBASE that moves a processor's SMBASE or counts a stray entry;
// and the mailbox in ordinary memory through which the test bed asks SMM.
#pragma once
#include "efi/Types.h"
#include "machine/pei/platform/SmramLayout.h"

// Offsets the handlers' assembly uses; the structures below pin them.
#define SMM_MAILBOX_ADDRESS 0x00960000
#define SMM_MAILBOX_COMMAND 0
#define SMM_MAILBOX_ARGUMENT 4
#define SMM_MAILBOX_DONE 8
#define SMM_MAILBOX_STATUS 12
#define SMM_MAILBOX_COMM_SIZE 16
#define SMM_MAILBOX_ENTRIES 32
#define SMM_MAILBOX_BUFFER 64
#define SMM_MAILBOX_OUTPUT 128
#define SMRAM_DATA_ENTRIES 16
#define SMRAM_DATA_MILESTONE_COUNT 32
#define SMRAM_DATA_HANDLER_COUNT 36
#define SMRAM_DATA_RECORD 40
#define SMRAM_DATA_HANDLERS 48
#define SMRAM_DATA_MILESTONES 88
#define SMRAM_DATA_SIZE 184
#define SMM_MILESTONE_CAPACITY 4
#define SMM_HANDLER_CAPACITY 2
#define SMM_COMM_BUFFER_SIZE 64
// The state save map's SMBASE field, by revision: 32-bit (qemu-system-i386)
// and AMD64 layout (qemu-system-x86_64, revision 0x00020064).
#define SMM_REVISION_OFFSET 0xFEFC
#define SMM_SMBASE_OFFSET_32 0xFEF8
#define SMM_SMBASE_OFFSET_64 0xFF00
#define SMM_REVISION_64_LOW 0x0064

enum SmmCommand : UINT32 {
  SmmNoCommand = 0,        // an SMI of someone else: counted per processor
  SmmRelocate = 1,         // Argument: the new SMBASE
  SmmCommunicate = 2,      // the message in Buffer, its size in CommSize
  SmmReadData = 3,         // SMM's data copied to Output
  SmmPrepareResume = 4,    // SmmS3Record's return part filled with 0xCC, counts and milestones cleared
};

struct SmmMilestoneHandler {
  EFI_GUID Guid;
  EFI_STATUS Status;       // what the handler answers
};
struct SmmMilestone {
  EFI_GUID Guid;
  UINT32 MessageLength;
  UINT32 CommSize;
};
struct SmramData {
  UINT8 Marker[16];
  UINT32 Entries[SMRAM_MAX_PROCESSORS];
  UINT32 MilestoneCount;
  UINT32 HandlerCount;
  UINT32 Record;
  UINT32 Reserved;
  SmmMilestoneHandler Handlers[SMM_HANDLER_CAPACITY];
  SmmMilestone Milestones[SMM_MILESTONE_CAPACITY];
};
static_assert(__builtin_offsetof(SmramData, Entries) == SMRAM_DATA_ENTRIES, "SMM data: entries");
static_assert(__builtin_offsetof(SmramData, MilestoneCount) == SMRAM_DATA_MILESTONE_COUNT, "SMM data: count");
static_assert(__builtin_offsetof(SmramData, HandlerCount) == SMRAM_DATA_HANDLER_COUNT, "SMM data: handlers");
static_assert(__builtin_offsetof(SmramData, Record) == SMRAM_DATA_RECORD, "SMM data: record");
static_assert(__builtin_offsetof(SmramData, Handlers) == SMRAM_DATA_HANDLERS, "SMM data: handler table");
static_assert(__builtin_offsetof(SmramData, Milestones) == SMRAM_DATA_MILESTONES, "SMM data: milestones");
static_assert(sizeof(SmmMilestoneHandler) == 20 && sizeof(SmmMilestone) == 24, "SMM data entries");
static_assert(sizeof(SmramData) == SMRAM_DATA_SIZE, "SMM data");

struct SmmMailbox {
  volatile UINT32 Command;
  volatile UINT32 Argument;
  volatile UINT32 Done;
  volatile EFI_STATUS Status;
  volatile UINT32 CommSize;
  UINT32 Reserved[3];
  volatile UINT32 Entries[SMRAM_MAX_PROCESSORS];   // the handler's counts, as it last wrote them
  UINT32 Reserved2[8 - SMRAM_MAX_PROCESSORS];
  UINT8 Buffer[SMM_COMM_BUFFER_SIZE];
  SmramData Output;
};
static_assert(__builtin_offsetof(SmmMailbox, CommSize) == SMM_MAILBOX_COMM_SIZE, "mailbox: size");
static_assert(__builtin_offsetof(SmmMailbox, Entries) == SMM_MAILBOX_ENTRIES, "mailbox: entries");
static_assert(__builtin_offsetof(SmmMailbox, Buffer) == SMM_MAILBOX_BUFFER, "mailbox: buffer");
static_assert(__builtin_offsetof(SmmMailbox, Output) == SMM_MAILBOX_OUTPUT, "mailbox: output");

inline SmmMailbox *Mailbox(void) { return (SmmMailbox *)SMM_MAILBOX_ADDRESS; }

// The marker SMM's data starts with: readable in SMM only.
extern const UINT8 SmramMarker[16];

// Writes SMM's data and a handler copy for each of Processors into SMRAM,
// which must be writable from here (ASEG open, TSEG not yet enabled).
void InstallSmmHandler(const SmramLayout &Layout, UINT32 Processors, const SmmMilestoneHandler *Handlers,
                       UINT32 HandlerCount, UINTN Record);
// The handler at the reset SMBASE (0x30000 + 0x8000), its stray count cleared.
void InstallResetSmbaseHandler(void);
UINT32 ResetSmbaseEntries(void);
// One SMI per processor, one after another, each moving that processor's
// SMBASE to SmbaseOf(Index), wherever its SMBASE is: at the reset value, at
// the BIOS's 0xA0000 (its entry replaced for the while when ASEG is open), or
// already in SMRAM. One line for all: "[smi] SMBASE of processors 0 to N ...".
BOOLEAN RelocateProcessors(const SmramLayout &Layout, UINT32 Processors, BOOLEAN AsegOpen);
// A command to SMM through the APM control port, on this processor; FALSE
// (and the command withdrawn) when SMM does not answer.
BOOLEAN SmmCall(SmmCommand Command, UINT32 Argument);
// APM SMIs switched on where the chipset decides it: "[smm] APM SMI enable ..."
void EnableApmSmi(const SmramLayout &Layout);
