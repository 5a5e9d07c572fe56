// What the resume path builds on the processor seam (support/Processor.h,
// which holds every single operation under its one name): the interrupt flag
// saved and restored, checked 32-bit memory-mapped accesses, and the two
// checked mode-switch primitives.
#pragma once
#include "efi/Types.h"
#include "support/Processor.h"

extern "C" {
BOOLEAN DisableInterruptsSaving(void);
BOOLEAN RestoreInterruptState(BOOLEAN State);
// Asserts that Address is a multiple of 4, then one 32-bit access.
UINT32 MemRead32(UINTN Address);
UINT32 MemWrite32(UINTN Address, UINT32 Value);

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
