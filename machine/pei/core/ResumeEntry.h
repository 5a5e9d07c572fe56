// The platform's way back from S3: the BIOS's resume path enters the FACS
// waking vector in real mode; the test bed's vector is a stub below 1 MiB that
// turns protected mode on again, loads fresh descriptor tables on the PEI
// stack and calls the continuation the boot before the sleep chose. Nothing
// of that boot survives but what the test bed keeps in RAM on purpose.
#pragma once
#include "efi/Types.h"

typedef void (*ResumeContinuation)(void);

// The real-mode address the BIOS FACS waking vector must hold.
UINT32 ResumeEntryVector(void);
// What runs after the next wake, in 32-bit protected mode with the test bed's
// GDT and IDT, interrupts off, on the top of the PEI stack; it must not return.
void SetResumeContinuation(ResumeContinuation Continuation);
// The time stamp counter the stub read first thing after the BIOS.
UINT64 ResumeEntryTimeStamp(void);
extern "C" {
// Starts Continue on the top of the PEI stack, giving up the current stack.
__attribute__((noreturn)) void RestartOnPeiStack(ResumeContinuation Continue);
// The real-mode routine both the stub and the 16-bit OS side use to get back
// to protected mode: entered in real mode with DS = 0 and EBX the 32-bit
// address to jump to (on the top of the PEI stack, flat segments).
void RealToProtected16(void);
}
