// The processor and port seam: every privileged or hardware operation the
// modules perform goes through these functions, each under one name. Firmware images link the IA32
// implementation (support/ia32/); the host build links the processor double
// (fakes/). The choice is made at link time, so images make no indirect calls.
#pragma once
#include "efi/Types.h"

// 6-byte images of the descriptor-table registers: Limit, then Base, no gap.
struct __attribute__((packed)) IdtrImage {
  UINT16 Limit;
  UINT32 Base;
};
static_assert(sizeof(IdtrImage) == 6, "IDTR image is 6 bytes");
static_assert(__builtin_offsetof(IdtrImage, Base) == 2, "IDTR base at byte 2");
typedef IdtrImage GdtrImage;

extern "C" {
// Port I/O of exactly that width; a write returns Value.
UINT8 PortRead8(UINT16 Port);
UINT16 PortRead16(UINT16 Port);
UINT32 PortRead32(UINT16 Port);
UINT8 PortWrite8(UINT16 Port, UINT8 Value);
UINT16 PortWrite16(UINT16 Port, UINT16 Value);
UINT32 PortWrite32(UINT16 Port, UINT32 Value);
// REP OUTSB with the direction flag clear: Count bytes in ascending order.
void PortWriteString8(UINT16 Port, const void *Buffer, UINTN Count);

// CPUID with EAX = Index (ECX left as it is) and with EAX = Index, ECX = SubIndex;
// each result is stored only where its pointer is not null. Returns Index.
UINT32 CpuidLeaf(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT32 CpuidLeafEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                   UINT32 *Edx);

// Model-specific registers.
UINT64 ReadMsr64(UINT32 Index);
void WriteMsr64(UINT32 Index, UINT64 Value);

// Descriptor-table registers and segments.
void CpuReadIdtr(IdtrImage *Image);
void CpuWriteIdtr(const IdtrImage *Image);
void CpuReadGdtr(GdtrImage *Image);
void CpuWriteGdtr(const GdtrImage *Image);
// DS, ES, FS, GS, SS := Selector (16 bits, passed as 32), in that order.
void LoadDataSegments(UINT32 Selector);
UINT16 CpuReadCs(void);

// Control registers.
UINTN CpuReadCr0(void);
void CpuWriteCr0(UINTN Value);
UINTN CpuReadCr3(void);
void CpuWriteCr3(UINTN Value);
UINTN CpuReadCr4(void);
void CpuWriteCr4(UINTN Value);

// Interrupt flag.
UINTN CpuReadEflags(void);
void CpuDisableInterrupts(void);
void CpuEnableInterrupts(void);

// Spin-wait hint.
void CpuPause(void);
// One turn of the permanent halt: PAUSE. LoopVariable is the halt's loop
// variable, which only an outside agent (a debugger, the host double) changes.
void CpuDeadLoopPause(volatile UINTN *LoopVariable);
// CLI; HLT forever.
__attribute__((noreturn)) void CpuHaltForever(void);

// One 32-bit memory-mapped access of exactly that width.
UINT32 CpuMmioRead32(UINTN Address);
void CpuMmioWrite32(UINTN Address, UINT32 Value);

typedef void(EFIAPI *CPU_SWITCH_STACK_ENTRY)(void *Context1, void *Context2);
// ESP := NewStack; Context2 at NewStack-4, Context1 at NewStack-8, return address 0
// at NewStack-12; jump to EntryPoint. Legal in user mode, so the host runs it for real.
__attribute__((noreturn)) void CpuSwitchStack(CPU_SWITCH_STACK_ENTRY EntryPoint, void *Context1,
                                              void *Context2, void *NewStack);
// CLI; CR4.PAE, EFER.LME, CR0.PG; RETF to Cs into the 64-bit continuation, which
// sets RCX/RDX to the contexts, RSP to NewStack - 0x20 and calls EntryPoint.
__attribute__((noreturn)) void CpuEnablePaging64(UINT16 Cs, UINT64 EntryPoint, UINT64 Context1,
                                                 UINT64 Context2, UINT64 NewStack);
}
