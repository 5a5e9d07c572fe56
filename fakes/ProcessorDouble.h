// Host double of the processor seam. One instance per test (a fixture member);
// it stands in for the processor, the debug console and whatever devices a
// test attaches. An access to a port, MSR, CPUID leaf or MMIO address that the
// test did not set up fails the test with its operands; it never reads as 0.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hw/DebugPorts.h"
#include "support/Processor.h"

namespace fakes {

// Thrown by the double when the code under test halts for good (the dead loop
// of an assertion, CLI/HLT): it unwinds to the test with all state kept.
struct Halted {
  std::string how;
};
// Thrown when the code leaves for a place the host cannot follow (64-bit mode).
struct Transferred {
  std::string how;
};
// Thrown after an access the test did not set up (the test is also failed).
struct UnexpectedOperation : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Op {
  IoRead, IoWrite, IoWriteString, Cpuid, RdMsr, WrMsr, Sidt, Lidt, Sgdt, Lgdt,
  LoadDataSegments, ReadCs, ReadCr0, WriteCr0, ReadCr3, WriteCr3, ReadCr4, WriteCr4,
  ReadEflags, Cli, Sti, Pause, DeadLoopPause, HaltForever, MmioRead, MmioWrite,
  SwitchStack, EnablePaging64,
};

// One operation with its operands: a = port/leaf/index/address/selector,
// b = value, width in bits for port and MMIO accesses (0 elsewhere).
struct Operation {
  Op op;
  uint32_t a = 0;
  uint64_t b = 0;
  uint32_t width = 0;
  bool operator==(const Operation &o) const {
    return op == o.op && a == o.a && b == o.b && width == o.width;
  }
  std::string ToString() const;
};
std::ostream &operator<<(std::ostream &os, const Operation &op);

struct CpuidResult {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

class ProcessorDouble {
 public:
  ProcessorDouble();
  ~ProcessorDouble();
  ProcessorDouble(const ProcessorDouble &) = delete;
  ProcessorDouble &operator=(const ProcessorDouble &) = delete;
  static ProcessorDouble &Current();

  // Debug console at DEBUG_CONSOLE_PORT: bytes written, the value its read returns, reads.
  std::string console;
  uint8_t consoleProbeValue = DEBUG_CONSOLE_PRESENT_VALUE;
  unsigned consoleProbeReads = 0;

  // CPUID leaves (any subleaf) and subleaf-specific entries; MSR values.
  std::map<uint32_t, CpuidResult> cpuid;
  std::map<std::pair<uint32_t, uint32_t>, CpuidResult> cpuidEx;
  std::map<uint32_t, uint64_t> msrs;
  // Optional MSR device: return true when it handled the access.
  std::function<bool(uint32_t index, uint64_t &value)> msrRead;
  std::function<bool(uint32_t index, uint64_t value)> msrWrite;

  // Devices behind port ranges and MMIO ranges (inclusive bounds).
  using PortRead = std::function<uint32_t(uint16_t port, unsigned width)>;
  using PortWrite = std::function<void(uint16_t port, unsigned width, uint32_t value)>;
  void AttachPorts(uint16_t first, uint16_t last, PortRead read, PortWrite write);
  using MmioRead = std::function<uint32_t(uint32_t address)>;
  using MmioWrite = std::function<void(uint32_t address, uint32_t value)>;
  void AttachMmio(uint32_t first, uint32_t last, MmioRead read, MmioWrite write);

  // Register state.
  IdtrImage idtr{};
  GdtrImage gdtr{};
  uint16_t cs = 0x10;
  uint16_t dataSelector = 0x18;
  uint32_t cr0 = 0x00000033, cr3 = 0, cr4 = 0;
  bool interruptsEnabled = true;

  // Every operation in order.
  std::vector<Operation> trace;
  std::vector<Operation> TraceOf(Op op) const;
  size_t Count(Op op) const;

  // Halting: by default the dead loop's first PAUSE throws Halted. With
  // releaseHalt the double plays the debugger and ends the loop instead.
  bool releaseHalt = false;
  // Ends only this many dead loops as releaseHalt would; the next one throws.
  unsigned releaseHalts = 0;
  unsigned halts = 0;

  // The last 64-bit mode switch requested.
  struct Paging64Call {
    uint16_t cs;
    uint64_t entryPoint, context1, context2, newStack;
  };
  std::optional<Paging64Call> paging64;

  // Internal: called by the seam functions.
  uint32_t PortIn(uint16_t port, unsigned width);
  void PortOut(uint16_t port, unsigned width, uint32_t value);
  void Record(Op op, uint32_t a = 0, uint64_t b = 0, uint32_t width = 0);
  [[noreturn]] void Unexpected(const std::string &what);
  uint32_t MmioIn(uint32_t address);
  void MmioOut(uint32_t address, uint32_t value);

 private:
  struct PortRange {
    uint16_t first, last;
    PortRead read;
    PortWrite write;
  };
  struct MmioRange {
    uint32_t first, last;
    MmioRead read;
    MmioWrite write;
  };
  std::vector<PortRange> ports_;
  std::vector<MmioRange> mmio_;
  ProcessorDouble *previous_;
};

}  // namespace fakes
