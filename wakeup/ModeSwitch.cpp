// Leaving for another component's stack, and for 64-bit mode.
#include "support/Debug.h"
#include "support/Processor.h"
#include "wakeup/CpuPrimitives.h"

extern "C" {

void SwitchStack(SWITCH_STACK_ENTRY_POINT EntryPoint, void *Context1, void *Context2,
                 void *NewStack) {
  ASSERT(EntryPoint != NULL);
  ASSERT(NewStack != NULL);
  ASSERT(((UINTN)NewStack & (sizeof(UINTN) - 1)) == 0);
  if (EntryPoint == NULL || NewStack == NULL || ((UINTN)NewStack & (sizeof(UINTN) - 1)) != 0) {
    return;  // only reached if a debugger releases the assertion
  }
  CpuSwitchStack((CPU_SWITCH_STACK_ENTRY)EntryPoint, Context1, Context2, NewStack);
}

void X86EnablePaging64(UINT16 Cs, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                       UINT64 NewStack) {
  ASSERT(EntryPoint != 0);
  ASSERT(NewStack != 0);
  if (EntryPoint == 0 || NewStack == 0) {
    return;  // only reached if a debugger releases the assertion
  }
  CpuEnablePaging64(Cs, EntryPoint, Context1, Context2, NewStack);
}

}  // extern "C"
