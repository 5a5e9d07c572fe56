// Single-instruction wrappers: interrupt flag, MSR, CPUID, 32-bit port and
// memory-mapped accesses, data segment loads.
#include "wakeup/CpuPrimitives.h"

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

UINT64 ReadMsr64(UINT32 Index) { return CpuReadMsr(Index); }

UINT32 CpuidLeaf(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  CpuCpuid(Index, Eax, Ebx, Ecx, Edx);
  return Index;
}

UINT32 CpuidLeafEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                   UINT32 *Edx) {
  CpuCpuidEx(Index, SubIndex, Eax, Ebx, Ecx, Edx);
  return Index;
}

UINT32 PortRead32(UINT16 Port) { return CpuIoRead32(Port); }

UINT32 PortWrite32(UINT16 Port, UINT32 Value) {
  CpuIoWrite32(Port, Value);
  return Value;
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

void LoadDataSegments(UINT32 Selector) { CpuLoadDataSegments((UINT16)Selector); }

}  // extern "C"
