// The SMM platform as the resume meets it, played by the test bed: the SMRAM
// anchor HOB, an SmmS3Record in ordinary memory, an MM access PPI and an SMM
// communication PPI that record their calls, and stand-ins of SMM's 32-bit
// and 64-bit S3 code that come back through the record's return part. The
// SMIs themselves go to the BIOS's real SMM handler.
#pragma once
#include "efi/Types.h"

enum SmmS3Form { SmmS3NeitherForm, SmmS3Form32, SmmS3Form64 };

struct SmmVariant {
  SmmS3Form Form;
  UINTN OpenFailsAt;              // the first index whose call fails
  UINTN CloseFailsAt;
  UINTN LockFailsAt;
  EFI_STATUS InitDoneStatus;      // what Communicate answers for S3SmmInitDone
  const CHAR8 *ExpectedCalls;     // the MM access calls, in order
};

// Creates the anchor HOB, the record and the two PPIs.
void PrepareSmmPlatform(const SmmVariant *Variant, UINTN AcpiS3Context, UINTN ExecutorRecord);
// After a real wake whose BIOS left the boot processor's SMBASE at its reset
// value, its own SMIs also enter the handler at 0x30000 (set after Prepare).
void ExpectBootProcessorAtResetSmbase(UINT32 Entries);
// At the waking vector: the calls made, the messages sent, the record's return part.
void CheckSmmPlatform(void);
