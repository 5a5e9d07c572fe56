/*
 * Holds the flat descriptor table of the resume path as constant data and loads it into the
 * processor. The descriptors are composed at compile time and checked against literal values, and
 * a constant GDTR image points at the table. The loader hands that image to the processor, then
 * reloads the data segments from the new table.
 */
#include "wakeup/ResumeGdt.h"

#include "hw/SegmentDescriptor.h"
#include "wakeup/CpuPrimitives.h"

// Base 0, limit 0xFFFFF with 4 KiB granularity, DPL 0, present.
#define GDT_ENTRY(High, Low) (((UINT64)(High) << 32) | (Low))
// In CODE32's high half, 0x00CF9B00, C holds the flags, F the top four limit bits and 9B the
// access byte.
#define FLAT_ENTRY(Access, Flags) \
  GDT_ENTRY(SEGMENT_HIGH_WORD(Access, SEGMENT_FLAG_4K_GRANULAR | (Flags), 0xF), SEGMENT_LOW_WORD)
#define CODE32 FLAT_ENTRY(SEGMENT_CODE_ACCESS, SEGMENT_FLAG_32BIT)
#define DATA32 FLAT_ENTRY(SEGMENT_DATA_ACCESS, SEGMENT_FLAG_32BIT)
#define CODE16 FLAT_ENTRY(SEGMENT_CODE_ACCESS, 0)
#define DATA16 FLAT_ENTRY(SEGMENT_DATA_ACCESS, 0)
#define CODE64 FLAT_ENTRY(SEGMENT_CODE_ACCESS, SEGMENT_FLAG_64BIT)
static_assert(CODE32 == GDT_ENTRY(0x00CF9B00, 0x0000FFFF) && DATA32 == GDT_ENTRY(0x00CF9300, 0x0000FFFF) &&
                  CODE16 == GDT_ENTRY(0x008F9B00, 0x0000FFFF) && DATA16 == GDT_ENTRY(0x008F9300, 0x0000FFFF) &&
                  CODE64 == GDT_ENTRY(0x00AF9B00, 0x0000FFFF),
              "the resume GDT's descriptors");

extern "C" {
constinit const UINT64 ResumeGdt[RESUME_GDT_ENTRIES] = {
    GDT_ENTRY(0, 0),                   // 0x00 null
    GDT_ENTRY(0, 0),                   // 0x08 null
    CODE32,                            // 0x10 32-bit code, execute/read
    DATA32,                            // 0x18 32-bit data, read/write
    GDT_ENTRY(0, 0),                   // 0x20 null
    CODE16,                            // 0x28 16-bit code
    DATA16,                            // 0x30 16-bit data
    CODE64,                            // 0x38 64-bit code (L = 1)
    GDT_ENTRY(0, 0),                   // 0x40 null
};
// The limit is the offset of the last byte: 9 entries of 8 bytes give 72 - 1 = 0x47.
constinit const ResumeGdtrImage mResumeGdtr = {sizeof(ResumeGdt) - 1, ResumeGdt};
}
static_assert(sizeof(ResumeGdt) - 1 == 0x47, "GDTR limit");

void LoadResumeGdt(void) {
  // Keeps handlers from running between the table change and the segment reload.
  BOOLEAN InterruptState = DisableInterruptsSaving();
  CpuWriteGdtr((const GdtrImage *)(const void *)&mResumeGdtr);
  LoadDataSegments(RESUME_DATA32_SELECTOR);
  RestoreInterruptState(InterruptState);
}
