// The flat GDT that the resume path runs under from the boot script hand-off on.
#pragma once
#include "efi/Types.h"
#include "support/Processor.h"

#define RESUME_GDT_ENTRIES 9
#define RESUME_CODE32_SELECTOR 0x10
#define RESUME_DATA32_SELECTOR 0x18
#define RESUME_CODE64_SELECTOR 0x38

// The GDTR image with the table's address as a pointer, so that it is
// constant data with a relocation rather than something computed at start.
struct __attribute__((packed)) ResumeGdtrImage {
  UINT16 Limit;
  const UINT64 *Base;
};
static_assert(sizeof(ResumeGdtrImage) == sizeof(GdtrImage), "same 6-byte layout as the GDTR");

extern "C" {
extern const UINT64 ResumeGdt[RESUME_GDT_ENTRIES];
extern const ResumeGdtrImage mResumeGdtr;
}

// With interrupts off: LGDT of ResumeGdt, then DS, ES, FS, GS, SS := 0x18;
// the interrupt state is then put back. CS is not reloaded.
void LoadResumeGdt(void);
