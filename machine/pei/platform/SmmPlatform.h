// The SMM platform as the resume meets it, played by the test bed: the SMRAM
// anchor HOB, SmmS3Record in SMRAM, an MM access PPI that drives the host
// bridge's SMRAM register, an SMM communication PPI whose Communicate reaches
// the test bed's SMI handler in SMRAM through the APM control port, and
// stand-ins of SMM's 32-bit and 64-bit S3 code, in SMRAM too, that move every
// processor's SMBASE into SMRAM again and come back through the record's
// return part. Without real SMRAM (KVM has no SMM) the PPIs only log.
#pragma once
#include "efi/Types.h"

enum SmmS3Form { SmmS3NeitherForm, SmmS3Form32, SmmS3Form64 };

struct SmmVariant {
  SmmS3Form Form;
  BOOLEAN RealSmram;              // FALSE: the PPIs log their calls and no SMI is raised
  UINTN OpenFailsAt;              // without real SMRAM: the first index whose call fails
  UINTN CloseFailsAt;             // with real SMRAM: Close refuses from here (the register untouched)
  UINTN LockFailsAt;
  EFI_STATUS InitDoneStatus;      // what SMM's S3SmmInitDone handler answers
  const CHAR8 *ExpectedCallsPc;   // the MM access calls, in order, on pc (and without real SMRAM)
  const CHAR8 *ExpectedCallsQ35;
};

#define SMM_NEVER_FAILS ((UINTN)-1)

// The saving boot's SMM set-up, as a platform does before it leaves DXE: SMM's
// code and data into SMRAM, every processor's SMBASE moved there, SMRAM
// closed and locked. In later cycles, with SMRAM locked since the resume, it
// checks that SMM answers and has it prepare for the next resume.
void SetUpSmramInSavingBoot(const SmmVariant *Variant);
// Before S3RestoreConfig2: after a wake the platform's SMRAM controls again
// (the reset cleared D_LCK, q35's G_SMRAME and TSEG); in a boot without a
// saving boot before it, SMM's set-up without the lock. Then the anchor HOB,
// the record and the two PPIs.
void PrepareSmmPlatform(const SmmVariant *Variant, UINTN AcpiS3Context, UINTN ExecutorRecord);
// Where no saving boot comes before the next sleep (Linux sleeps again at
// once): SMM clears its record and garbles the record's return part again.
void PrepareSmmForNextResume(void);
// The SMIs Wakeup's processor takes itself: 1, or 2 where QEMU also sends it
// the SMI to all but itself (set after Prepare).
void ExpectSmisToItself(UINT32 Count);
// At the waking vector: the calls made, the record's return part, and SMM's
// own record read back through an SMI: milestones in order, the SMIs taken.
void CheckSmmPlatform(void);
