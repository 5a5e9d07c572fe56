// The processor's mode bits: CR0, CR4, EFLAGS and IA32_EFER, as the resume
// path and the test bed switch them.
#pragma once

#define CR0_PE 0x00000001          // protected mode (bit 0 of the machine status word)
#define CR0_PG 0x80000000          // paging
#define CR4_PAE 0x00000020         // physical address extension
#define EFLAGS_IF 0x00000200       // interrupts enabled
#define MSR_IA32_EFER 0xC0000080
#define   EFER_LME 0x00000100      // long mode enable
#define   EFER_LMA 0x00000400      // long mode active
