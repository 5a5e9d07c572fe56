// Thin wrappers around single processor instructions, and the mode-switch
// primitives of the resume path. All are built on the processor seam.
#pragma once
#include "efi/Types.h"

extern "C" {
BOOLEAN DisableInterruptsSaving(void);
BOOLEAN RestoreInterruptState(BOOLEAN State);
UINT64 ReadMsr64(UINT32 Index);
UINT32 CpuidLeaf(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT32 CpuidLeafEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                   UINT32 *Edx);
UINT32 PortRead32(UINT16 Port);
UINT32 PortWrite32(UINT16 Port, UINT32 Value);
UINT32 MemRead32(UINTN Address);
UINT32 MemWrite32(UINTN Address, UINT32 Value);
// DS, ES, FS, GS, SS := Selector, in that order.
void LoadDataSegments(UINT32 Selector);

typedef void(EFIAPI *SWITCH_STACK_ENTRY_POINT)(void *Context1, void *Context2);
// Continues at EntryPoint(Context1, Context2) on NewStack with a zero return
// address. Does not return.
void SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, void *Context1, void *Context2,
                 void *NewStack);
// Enters 64-bit mode at Cs and calls EntryPoint(Context1, Context2) on
// NewStack with the x64 home area. The caller has loaded a GDT with a 64-bit
// code descriptor at Cs, turned paging off and loaded CR3. Does not return.
void X86EnablePaging64(UINT16 Cs, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                       UINT64 NewStack);
}
