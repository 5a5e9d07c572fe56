// Local APIC of the executing processor: IA32_APIC_BASE, the xAPIC register
// page (ID, ICR low with its delivery-status bit, ICR high) and the x2APIC
// MSRs (ID, ICR). Every IPI sent is recorded with its destination.
#pragma once
#include <cstdint>
#include <vector>

#include "fakes/ProcessorDouble.h"
#include "hw/LocalApic.h"

namespace fakes {

class FakeLocalApic {
 public:
  // Installs CPUID leaf 1 (family 6 unless changed) and the MSR hooks.
  FakeLocalApic(ProcessorDouble &cpu, uint32_t base = DEFAULT_LOCAL_APIC_BASE);

  void SetX2Apic(bool on);
  uint64_t apicBaseMsr;  // EN set; EXTD per mode
  uint32_t xapicId = 0;  // the ID register as read (ID in bits 24-31)
  uint32_t x2apicId = 0;
  uint32_t icrHigh = 0;
  // The delivery-status bit reads as 1 this many times before clearing; a send
  // sets it for pendingAfterSend reads.
  unsigned pendingReads = 0;
  unsigned pendingAfterSend = 0;

  // More ICR low reads than this in a row, with no write between them, fail
  // the test: a delivery-status wait that would never end.
  static constexpr unsigned kMaxIcrPolls = 1000;

  struct Ipi {
    uint32_t icrLow, destination;
    bool x2apic;
  };
  std::vector<Ipi> sent;

 private:
  ProcessorDouble &cpu_;
  uint32_t base_;
  uint32_t icrLow_ = 0;
  unsigned icrPolls_ = 0;
};

}  // namespace fakes
