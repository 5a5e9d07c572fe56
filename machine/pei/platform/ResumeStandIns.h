// Stand-ins for the components outside the firmware that the S3 resume hands
// the processor to: the boot script executor (and its real-mode transfer
// routine) and the operating system's 32-bit and 16-bit waking vectors.
#pragma once
#include "efi/Types.h"
#include "machine/pei/core/Journal.h"

#define BOOT_SCRIPT_STACK_BASE 0x00920000u
#define BOOT_SCRIPT_STACK_SIZE 0x00004000u

// What the stand-ins check and set, chosen by the scenario.
struct ResumeExpectations {
  UINTN AcpiS3Context;              // address the executor must receive
  UINT64 ScriptStatus;              // what the executor reports back
  UINT32 Vector16;                  // what the transfer routine must be asked for
  const JournalEntry *Journal;      // the journal at the waking vector
  UINTN JournalCount;
  void (*CheckMemory)(void);        // the scenario's checks of restored memory
  void (*CheckAtWake)(void);        // further checks where the resume ends (optional)
  // Time stamps: just before S3RestoreConfig2, in and out of the executor
  // stand-in, and first thing in the waking vector stand-in. Under QEMU's
  // -icount shift=0 the counter advances by one per instruction.
  UINT64 TscAtCall;
  UINT64 TscExecutorIn;
  UINT64 TscExecutorOut;
  UINT64 TscAtVector;
};
extern ResumeExpectations gResume;

extern "C" {
// Entry of the boot script executor stand-in (a function of the IA-32 calling
// convention with (AcpiS3Context, PeiS3ResumeState) and return address 0).
void BootScriptExecutorEntry(void);
// The OS's 32-bit waking vector stand-in.
void WakingVector32(void);
// The OS's 16-bit waking vector stand-in (real mode, below 1 MiB).
extern UINT8 WakingVector16[];
}

UINT64 ReadTimeStamp(void);
// What every waking vector checks first: the PEI IDT back, the post-script
// and End of PEI Phase PPIs, the scenario's memory and wake checks, the
// journal; then the time stamp line.
void CheckResumeEnd(void);
