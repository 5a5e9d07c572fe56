/*
 * Carries out processor operations on a test's ProcessorDouble instead of on hardware. The extern
 * "C" functions find the innermost live double through Current(), note the operation in its trace,
 * then answer from its register fields, its maps or an attached device. What the test did not
 * provide ends in Unexpected(), which fails the test and throws. Halts and the switch to 64-bit
 * mode also leave by exception, so the code under test must let these pass up to the test.
 */
#include "fakes/ProcessorDouble.h"

#include "hw/ControlRegisters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace fakes {
namespace {
// The innermost live double, or null when none is in scope.
ProcessorDouble *gCurrent = nullptr;

// Indexed by the value of Op, so the names must stay in the enum's order; an operation added to
// one list needs its name at the same place in the other.
const char *OpName(Op op) {
  static const char *const names[] = {
      "IoRead", "IoWrite", "IoWriteString", "Cpuid", "RdMsr", "WrMsr", "Sidt", "Lidt", "Sgdt",
      "Lgdt", "LoadDataSegments", "ReadCs", "ReadCr0", "WriteCr0", "ReadCr3", "WriteCr3",
      "ReadCr4", "WriteCr4", "ReadEflags", "Cli", "Sti", "Pause", "DeadLoopPause",
      "HaltForever", "MmioRead", "MmioWrite", "SwitchStack", "EnablePaging64"};
  return names[static_cast<int>(op)];
}
}  // namespace

std::string Operation::ToString() const {
  char text[96];
  snprintf(text, sizeof text, "%s(a=0x%X, b=0x%llX, width=%u)", OpName(op), a,
           static_cast<unsigned long long>(b), width);
  return text;
}
std::ostream &operator<<(std::ostream &os, const Operation &op) { return os << op.ToString(); }

// Doubles nest like a stack: each remembers the one it replaced and puts it back when destroyed.
// They must therefore be destroyed in reverse order of construction.
ProcessorDouble::ProcessorDouble() : previous_(gCurrent) { gCurrent = this; }
ProcessorDouble::~ProcessorDouble() { gCurrent = previous_; }

ProcessorDouble &ProcessorDouble::Current() {
  if (gCurrent == nullptr) {
    ADD_FAILURE() << "processor operation with no ProcessorDouble in scope";
    throw UnexpectedOperation("no ProcessorDouble");
  }
  return *gCurrent;
}

// Overlapping ranges are accepted, and the lookups settle which one answers. A handler must not
// attach further ranges while it runs, since growing the vector can move the function being
// executed.
void ProcessorDouble::AttachPorts(uint16_t first, uint16_t last, PortRead read, PortWrite write) {
  ports_.push_back({first, last, std::move(read), std::move(write)});
}
void ProcessorDouble::AttachMmio(uint32_t first, uint32_t last, MmioRead read, MmioWrite write) {
  mmio_.push_back({first, last, std::move(read), std::move(write)});
}

std::vector<Operation> ProcessorDouble::TraceOf(Op op) const {
  std::vector<Operation> out;
  for (const auto &o : trace)
    if (o.op == op) out.push_back(o);
  return out;
}
size_t ProcessorDouble::Count(Op op) const { return TraceOf(op).size(); }

void ProcessorDouble::Record(Op op, uint32_t a, uint64_t b, uint32_t width) {
  trace.push_back({op, a, b, width});
}

// The failure is recorded before the throw, so the test stays failed even if something on the way
// catches the exception.
void ProcessorDouble::Unexpected(const std::string &what) {
  ADD_FAILURE() << "unexpected processor operation: " << what;
  throw UnexpectedOperation(what);
}

// A read is traced only once its value is known. An unexpected read thus leaves no trace entry,
// and operations done by the device's handler come before it.
uint32_t ProcessorDouble::PortIn(uint16_t port, unsigned width) {
  uint32_t value;
  if (port == DEBUG_CONSOLE_PORT && width == 8) {
    ++consoleProbeReads;
    value = consoleProbeValue;
  } else {
    const PortRange *range = nullptr;
    // The search runs to the end, so the range attached last wins. With 0x70-0x7F attached first
    // and 0x71-0x71 second, a read of 0x71 goes to the second. Ranges without a read handler are
    // passed over, which lets one port be served by separate read and write ranges.
    for (const auto &r : ports_)
      if (port >= r.first && port <= r.last && r.read) range = &r;
    if (range == nullptr) {
      char text[64];
      snprintf(text, sizeof text, "IN%u from port 0x%X", width, port);
      Unexpected(text);
    }
    value = range->read(port, width);
  }
  Record(Op::IoRead, port, value, width);
  return value;
}

// Unlike a read, a write is traced first, so an unexpected one still shows in the trace. Only
// 8-bit writes reach the console text; wider ones to the same port need an attached range.
void ProcessorDouble::PortOut(uint16_t port, unsigned width, uint32_t value) {
  Record(Op::IoWrite, port, value, width);
  if (port == DEBUG_CONSOLE_PORT && width == 8) {
    console.push_back(static_cast<char>(value));
    return;
  }
  const PortRange *range = nullptr;
  for (const auto &r : ports_)
    if (port >= r.first && port <= r.last && r.write) range = &r;
  if (range == nullptr) {
    char text[64];
    snprintf(text, sizeof text, "OUT%u of 0x%X to port 0x%X", width, value, port);
    Unexpected(text);
  }
  range->write(port, width, value);
}

// Here the range attached first wins, the opposite of the port lookup, so a narrow override must
// be attached before the wide range it overlaps.
uint32_t ProcessorDouble::MmioIn(uint32_t address) {
  for (const auto &r : mmio_) {
    if (address >= r.first && address <= r.last && r.read) {
      uint32_t value = r.read(address);
      Record(Op::MmioRead, address, value, 32);
      return value;
    }
  }
  char text[64];
  snprintf(text, sizeof text, "MMIO read32 at 0x%X", address);
  Unexpected(text);
}

void ProcessorDouble::MmioOut(uint32_t address, uint32_t value) {
  Record(Op::MmioWrite, address, value, 32);
  for (const auto &r : mmio_) {
    if (address >= r.first && address <= r.last && r.write) {
      r.write(address, value);
      return;
    }
  }
  char text[64];
  snprintf(text, sizeof text, "MMIO write32 of 0x%X at 0x%X", value, address);
  Unexpected(text);
}

}  // namespace fakes

using fakes::Op;
using fakes::ProcessorDouble;

extern "C" {

UINT8 PortRead8(UINT16 Port) { return (UINT8)ProcessorDouble::Current().PortIn(Port, 8); }
UINT16 PortRead16(UINT16 Port) { return (UINT16)ProcessorDouble::Current().PortIn(Port, 16); }
UINT32 PortRead32(UINT16 Port) { return ProcessorDouble::Current().PortIn(Port, 32); }
UINT8 PortWrite8(UINT16 Port, UINT8 Value) {
  ProcessorDouble::Current().PortOut(Port, 8, Value);
  return Value;
}
UINT16 PortWrite16(UINT16 Port, UINT16 Value) {
  ProcessorDouble::Current().PortOut(Port, 16, Value);
  return Value;
}
UINT32 PortWrite32(UINT16 Port, UINT32 Value) {
  ProcessorDouble::Current().PortOut(Port, 32, Value);
  return Value;
}
// The trace holds the byte count, not the bytes. A string for any port but the console is
// unexpected, unless its count is zero; then nothing is appended.
void PortWriteString8(UINT16 Port, const void *Buffer, UINTN Count) {
  auto &cpu = ProcessorDouble::Current();
  cpu.Record(Op::IoWriteString, Port, Count, 8);
  const UINT8 *bytes = static_cast<const UINT8 *>(Buffer);
  if (Port != DEBUG_CONSOLE_PORT && Count != 0) {
    char text[64];
    snprintf(text, sizeof text, "REP OUTSB of %u bytes to port 0x%X", Count, Port);
    cpu.Unexpected(text);
  }
  cpu.console.append(reinterpret_cast<const char *>(bytes), Count);
}

// An entry for the exact subleaf comes first, then the entry for the whole leaf. A null SubLeaf
// skips the first step, so plain CPUID never sees cpuidEx.
static fakes::CpuidResult LookupCpuid(ProcessorDouble &cpu, UINT32 Leaf, const UINT32 *SubLeaf) {
  if (SubLeaf != nullptr) {
    auto it = cpu.cpuidEx.find({Leaf, *SubLeaf});
    if (it != cpu.cpuidEx.end()) return it->second;
  }
  auto it = cpu.cpuid.find(Leaf);
  if (it == cpu.cpuid.end()) {
    char text[64];
    snprintf(text, sizeof text, "CPUID leaf 0x%X", Leaf);
    cpu.Unexpected(text);
  }
  return it->second;
}

// Callers may pass null for registers they do not need.
static void StoreCpuid(const fakes::CpuidResult &r, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                       UINT32 *Edx) {
  if (Eax) *Eax = r.eax;
  if (Ebx) *Ebx = r.ebx;
  if (Ecx) *Ecx = r.ecx;
  if (Edx) *Edx = r.edx;
}

UINT32 CpuidLeaf(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  auto &cpu = ProcessorDouble::Current();
  cpu.Record(Op::Cpuid, Index);
  StoreCpuid(LookupCpuid(cpu, Index, nullptr), Eax, Ebx, Ecx, Edx);
  return Index;
}
UINT32 CpuidLeafEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx,
                   UINT32 *Edx) {
  auto &cpu = ProcessorDouble::Current();
  cpu.Record(Op::Cpuid, Index, SubIndex);
  StoreCpuid(LookupCpuid(cpu, Index, &SubIndex), Eax, Ebx, Ecx, Edx);
  return Index;
}

UINT64 ReadMsr64(UINT32 Index) {
  auto &cpu = ProcessorDouble::Current();
  uint64_t value = 0;
  // The device hook is asked first. If it declines, the map decides, and whatever the hook left in
  // value is overwritten.
  if (!(cpu.msrRead && cpu.msrRead(Index, value))) {
    auto it = cpu.msrs.find(Index);
    if (it == cpu.msrs.end()) {
      char text[64];
      snprintf(text, sizeof text, "RDMSR 0x%X", Index);
      cpu.Unexpected(text);
    }
    value = it->second;
  }
  cpu.Record(Op::RdMsr, Index, value);
  return value;
}
void WriteMsr64(UINT32 Index, UINT64 Value) {
  auto &cpu = ProcessorDouble::Current();
  cpu.Record(Op::WrMsr, Index, Value);
  // A write the hook handles does not touch msrs, so a later read sees it only if msrRead supplies
  // it. Otherwise the MSR must already have an entry: writing does not create one.
  if (cpu.msrWrite && cpu.msrWrite(Index, Value)) return;
  auto it = cpu.msrs.find(Index);
  if (it == cpu.msrs.end()) {
    char text[64];
    snprintf(text, sizeof text, "WRMSR 0x%X", Index);
    cpu.Unexpected(text);
  }
  it->second = Value;
}

void CpuReadIdtr(IdtrImage *Image) {
  auto &cpu = ProcessorDouble::Current();
  cpu.Record(Op::Sidt, cpu.idtr.Base, cpu.idtr.Limit);
  *Image = cpu.idtr;
}
void CpuWriteIdtr(const IdtrImage *Image) {
  auto &cpu = ProcessorDouble::Current();
  cpu.idtr = *Image;
  cpu.Record(Op::Lidt, Image->Base, Image->Limit);
}
void CpuReadGdtr(GdtrImage *Image) {
  auto &cpu = ProcessorDouble::Current();
  cpu.Record(Op::Sgdt, cpu.gdtr.Base, cpu.gdtr.Limit);
  *Image = cpu.gdtr;
}
void CpuWriteGdtr(const GdtrImage *Image) {
  auto &cpu = ProcessorDouble::Current();
  cpu.gdtr = *Image;
  cpu.Record(Op::Lgdt, Image->Base, Image->Limit);
}
// The field keeps the low 16 bits of the selector, while the trace keeps the whole operand.
void LoadDataSegments(UINT32 Selector) {
  auto &cpu = ProcessorDouble::Current();
  cpu.dataSelector = Selector;
  cpu.Record(Op::LoadDataSegments, Selector);
}
UINT16 CpuReadCs(void) {
  auto &cpu = ProcessorDouble::Current();
  cpu.Record(Op::ReadCs, cpu.cs);
  return cpu.cs;
}

// N is pasted into the function names, the Op names and the field name, so each register needs all
// of them. A write just stores the value; no bit has a side effect on the double.
#define CONTROL_REGISTER(N)                              \
  UINTN CpuReadCr##N(void) {                             \
    auto &cpu = ProcessorDouble::Current();              \
    cpu.Record(Op::ReadCr##N, cpu.cr##N);                \
    return cpu.cr##N;                                    \
  }                                                      \
  void CpuWriteCr##N(UINTN Value) {                      \
    auto &cpu = ProcessorDouble::Current();              \
    cpu.cr##N = Value;                                   \
    cpu.Record(Op::WriteCr##N, Value);                   \
  }
CONTROL_REGISTER(0)
CONTROL_REGISTER(3)
CONTROL_REGISTER(4)

UINTN CpuReadEflags(void) {
  auto &cpu = ProcessorDouble::Current();
  // Bit 1 of EFLAGS always reads as set on x86, so the result is 0x2 with interrupts off. Of the
  // other flags only IF is modelled.
  UINTN value = 0x2 | (cpu.interruptsEnabled ? EFLAGS_IF : 0);
  cpu.Record(Op::ReadEflags, value);
  return value;
}
void CpuDisableInterrupts(void) {
  auto &cpu = ProcessorDouble::Current();
  cpu.interruptsEnabled = false;
  cpu.Record(Op::Cli);
}
void CpuEnableInterrupts(void) {
  auto &cpu = ProcessorDouble::Current();
  cpu.interruptsEnabled = true;
  cpu.Record(Op::Sti);
}
void CpuPause(void) { ProcessorDouble::Current().Record(Op::Pause); }
// The halt is counted whether or not the loop is released. releaseHalt takes precedence and leaves
// releaseHalts alone. With releaseHalts at 2 and releaseHalt false, two calls set the loop
// variable and return, and the third throws, leaving halts at 3.
void CpuDeadLoopPause(volatile UINTN *LoopVariable) {
  auto &cpu = ProcessorDouble::Current();
  cpu.Record(Op::DeadLoopPause);
  ++cpu.halts;
  if (cpu.releaseHalt || cpu.releaseHalts > 0) {
    if (!cpu.releaseHalt) --cpu.releaseHalts;
    *LoopVariable = 1;
    return;
  }
  throw fakes::Halted{"dead loop"};
}
// The release settings do not apply here: this halt always throws.
void CpuHaltForever(void) {
  auto &cpu = ProcessorDouble::Current();
  cpu.Record(Op::HaltForever);
  ++cpu.halts;
  throw fakes::Halted{"cli; hlt"};
}

UINT32 CpuMmioRead32(UINTN Address) { return ProcessorDouble::Current().MmioIn(Address); }
void CpuMmioWrite32(UINTN Address, UINT32 Value) {
  ProcessorDouble::Current().MmioOut(Address, Value);
}

// All state is stored before the throw, so the test can inspect it after catching Transferred. The
// trace entry has room only for the selector and entry point; the contexts and the new stack are
// in paging64.
void CpuEnablePaging64(UINT16 Cs, UINT64 EntryPoint, UINT64 Context1, UINT64 Context2,
                       UINT64 NewStack) {
  auto &cpu = ProcessorDouble::Current();
  cpu.Record(Op::EnablePaging64, Cs, EntryPoint);
  cpu.interruptsEnabled = false;
  cpu.paging64 = ProcessorDouble::Paging64Call{Cs, EntryPoint, Context1, Context2, NewStack};
  throw fakes::Transferred{"64-bit mode"};
}

}  // extern "C"

#ifndef HOST_BUILD
// Must come before the include below so that the included code sees it; the guard avoids a
// redefinition when the build already sets it.
#define HOST_BUILD 1
#endif
#include "support/ia32/StackSwitch.inc"
