#include "wakeup/ResumeGdt.h"

#include "wakeup/CpuPrimitives.h"

// Base 0, limit 0xFFFFF with 4 KiB granularity, DPL 0, present.
#define GDT_ENTRY(High, Low) (((UINT64)(High) << 32) | (Low))

extern "C" {
constinit const UINT64 ResumeGdt[RESUME_GDT_ENTRIES] = {
    GDT_ENTRY(0, 0),                   // 0x00 null
    GDT_ENTRY(0, 0),                   // 0x08 null
    GDT_ENTRY(0x00CF9B00, 0x0000FFFF),  // 0x10 32-bit code, execute/read
    GDT_ENTRY(0x00CF9300, 0x0000FFFF),  // 0x18 32-bit data, read/write
    GDT_ENTRY(0, 0),                   // 0x20 null
    GDT_ENTRY(0x008F9B00, 0x0000FFFF),  // 0x28 16-bit code
    GDT_ENTRY(0x008F9300, 0x0000FFFF),  // 0x30 16-bit data
    GDT_ENTRY(0x00AF9B00, 0x0000FFFF),  // 0x38 64-bit code (L = 1)
    GDT_ENTRY(0, 0),                   // 0x40 null
};
constinit const ResumeGdtrImage mResumeGdtr = {sizeof(ResumeGdt) - 1, ResumeGdt};
}
static_assert(sizeof(ResumeGdt) - 1 == 0x47, "GDTR limit");

void LoadResumeGdt(void) {
  BOOLEAN InterruptState = DisableInterruptsSaving();
  CpuWriteGdtr((const GdtrImage *)(const void *)&mResumeGdtr);
  LoadDataSegments(RESUME_DATA32_SELECTOR);
  RestoreInterruptState(InterruptState);
}
