// What the resume path adds to the processor seam: the interrupt flag saved
// and put back, and 32-bit memory-mapped accesses that check their alignment.
#include "wakeup/CpuPrimitives.h"

#include "hw/ControlRegisters.h"
#include "support/Debug.h"
#include "support/Processor.h"

extern "C" {

BOOLEAN DisableInterruptsSaving(void) {
  BOOLEAN Enabled = (BOOLEAN)((CpuReadEflags() & EFLAGS_IF) != 0);
  CpuDisableInterrupts();
  return Enabled;
}

BOOLEAN RestoreInterruptState(BOOLEAN State) {
  if (State) {
    CpuEnableInterrupts();
  } else {
    CpuDisableInterrupts();
  }
  return State;
}

UINT32 MemRead32(UINTN Address) {
  ASSERT((Address & 3) == 0);
  return CpuMmioRead32(Address);
}

UINT32 MemWrite32(UINTN Address, UINT32 Value) {
  ASSERT((Address & 3) == 0);
  CpuMmioWrite32(Address, Value);
  return Value;
}

}  // extern "C"
