// IA32 implementation of the processor seam, linked into the firmware images.
#include "support/Processor.h"

extern "C" {

// Thin inline-assembly wrappers carry out the port, CPUID, MSR, descriptor-table, control-register
// and interrupt operations, with plain volatile accesses for mapped memory. Operand constraints
// place values in the registers that an instruction dictates, and volatile keeps the compiler from
// dropping an access whose result goes unused. Operations that can change how memory behaves also
// carry a memory clobber, so ordinary loads and stores are not moved across them.
UINT8 PortRead8(UINT16 Port) {
  UINT8 Value;
  __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT16 PortRead16(UINT16 Port) {
  UINT16 Value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT32 PortRead32(UINT16 Port) {
  UINT32 Value;
  __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
  return Value;
}
UINT8 PortWrite8(UINT16 Port, UINT8 Value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
  return Value;
}
UINT16 PortWrite16(UINT16 Port, UINT16 Value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
  return Value;
}
UINT32 PortWrite32(UINT16 Port, UINT32 Value) {
  __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
  return Value;
}
void PortWriteString8(UINT16 Port, const void *Buffer, UINTN Count) {
  // REP OUTSB advances ESI and counts ECX down to zero, so both are read-write operands. The
  // memory clobber makes pending stores to the buffer land before it is sent; a Count of 0 sends
  // nothing.
  __asm__ __volatile__("cld; rep outsb"
                       : "+S"(Buffer), "+c"(Count)
                       : "d"(Port)
                       : "memory", "cc");
}

UINT32 CpuidLeaf(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A, B, C, D;
  // CPUID overwrites all four registers, so each is an output even when the caller wants only one.
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Index));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
  return Index;
}
UINT32 CpuidLeafEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                   UINT32 *Edx) {
  UINT32 A, B, C, D;
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Index), "c"(SubIndex));
  if (Eax != nullptr) *Eax = A;
  if (Ebx != nullptr) *Ebx = B;
  if (Ecx != nullptr) *Ecx = C;
  if (Edx != nullptr) *Edx = D;
  return Index;
}

UINT64 ReadMsr64(UINT32 Index) {
  UINT32 Low, High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  // RDMSR splits the value across EDX:EAX; High 1 and Low 2 join to 0x100000002. The cast must
  // precede the shift, since shifting a 32-bit value by 32 is undefined.
  return ((UINT64)High << 32) | Low;
}
void WriteMsr64(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr" : : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32)));
}

void CpuReadIdtr(IdtrImage *Image) { __asm__ __volatile__("sidt %0" : "=m"(*Image)); }
void CpuWriteIdtr(const IdtrImage *Image) { __asm__ __volatile__("lidt %0" : : "m"(*Image)); }
void CpuReadGdtr(GdtrImage *Image) { __asm__ __volatile__("sgdt %0" : "=m"(*Image)); }
void CpuWriteGdtr(const GdtrImage *Image) { __asm__ __volatile__("lgdt %0" : : "m"(*Image)); }

void LoadDataSegments(UINT32 Selector) {
  // CS is left alone because MOV cannot load it. Selector must name a writable data segment in the
  // current GDT, as a null selector faults when loaded into SS.
  __asm__ __volatile__(
      "movw %w0, %%ds\n\t"
      "movw %w0, %%es\n\t"
      "movw %w0, %%fs\n\t"
      "movw %w0, %%gs\n\t"
      "movw %w0, %%ss"
      :
      : "r"(Selector)
      : "memory");
}
UINT16 CpuReadCs(void) {
  UINT16 Cs;
  __asm__ __volatile__("movw %%cs, %w0" : "=r"(Cs));
  return Cs;
}

UINTN CpuReadCr0(void) {
  UINTN V;
  __asm__ __volatile__("movl %%cr0, %0" : "=r"(V));
  return V;
}
void CpuWriteCr0(UINTN Value) { __asm__ __volatile__("movl %0, %%cr0" : : "r"(Value) : "memory"); }
UINTN CpuReadCr3(void) {
  UINTN V;
  __asm__ __volatile__("movl %%cr3, %0" : "=r"(V));
  return V;
}
void CpuWriteCr3(UINTN Value) { __asm__ __volatile__("movl %0, %%cr3" : : "r"(Value) : "memory"); }
UINTN CpuReadCr4(void) {
  UINTN V;
  __asm__ __volatile__("movl %%cr4, %0" : "=r"(V));
  return V;
}
void CpuWriteCr4(UINTN Value) { __asm__ __volatile__("movl %0, %%cr4" : : "r"(Value) : "memory"); }

UINTN CpuReadEflags(void) {
  UINTN V;
  // EFLAGS has no direct move to a general register, so it travels over the stack.
  __asm__ __volatile__("pushfl; popl %0" : "=r"(V));
  return V;
}
void CpuDisableInterrupts(void) { __asm__ __volatile__("cli" : : : "memory"); }
void CpuEnableInterrupts(void) { __asm__ __volatile__("sti" : : : "memory"); }

void CpuPause(void) { __asm__ __volatile__("pause"); }
void CpuDeadLoopPause(volatile UINTN *LoopVariable) {
  (void)LoopVariable;
  __asm__ __volatile__("pause" : : : "memory");
}
void CpuHaltForever(void) {
  for (;;) {
    // A non-maskable interrupt can still wake HLT, so the loop halts again.
    __asm__ __volatile__("cli; hlt");
  }
}

UINT32 CpuMmioRead32(UINTN Address) { return *(volatile UINT32 *)Address; }
void CpuMmioWrite32(UINTN Address, UINT32 Value) { *(volatile UINT32 *)Address = Value; }

}  // extern "C"

#include "support/ia32/StackSwitch.inc"
