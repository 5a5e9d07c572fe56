/*
 * Simulates a local APIC by hooking the MSR accesses and one MMIO range of a ProcessorDouble.
 * Sends through either the x2APIC MSR or the xAPIC registers end up in the same list, marked with
 * the mode used. The hooks capture this object's address, so it must stay in place and alive while
 * the processor double can still call them.
 */
#include "fakes/FakeLocalApic.h"

#include <gtest/gtest.h>

#include "hw/Cpuid.h"
#include "hw/LocalApic.h"

namespace fakes {

FakeLocalApic::FakeLocalApic(ProcessorDouble &cpu, uint32_t base)
    : apicBaseMsr(base | APIC_BASE_EN | APIC_BASE_BSP), cpu_(cpu), base_(base) {
  cpu.cpuid[CPUID_VERSION_INFO].eax = 0x000606A0;  // family 6
  cpu.msrRead = [this](uint32_t index, uint64_t &value) {
    // The x2APIC ID answers only while EXTD is set; returning false leaves the access unhandled
    // here.
    if (index == MSR_IA32_APIC_BASE) value = apicBaseMsr;
    else if (index == MSR_X2APIC_ID && (apicBaseMsr & APIC_BASE_EXTD)) value = x2apicId;
    else return false;
    return true;
  };
  cpu.msrWrite = [this](uint32_t index, uint64_t value) {
    if (index != MSR_X2APIC_ICR || !(apicBaseMsr & APIC_BASE_EXTD)) return false;
    // One 64-bit write carries both halves: 0x0000000200000041 is recorded as icrLow 0x41 and
    // destination 2.
    sent.push_back({static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32), true});
    return true;
  };
  cpu.AttachMmio(
      base, base + ~APIC_BASE_ADDRESS_MASK,
      [this](uint32_t address) -> uint32_t {
        switch (address - base_) {
          case XAPIC_ID_OFFSET: return xapicId;
          case XAPIC_ICR_HIGH_OFFSET: return icrHigh;
          case XAPIC_ICR_LOW_OFFSET:
            if (++icrPolls_ > kMaxIcrPolls) {
              ADD_FAILURE() << "ICR low read " << icrPolls_ << " times in a row (it reads 0x" << std::hex
                            << (icrLow_ | (pendingReads > 0 ? ICR_DELIVERY_STATUS : 0))
                            << "): a delivery-status wait that does not end";
              throw UnexpectedOperation("ICR delivery-status wait without end");
            }
            // With pendingReads at 2, two reads show the status bit set and the third shows it
            // clear.
            if (pendingReads > 0) {
              --pendingReads;
              return icrLow_ | ICR_DELIVERY_STATUS;
            }
            return icrLow_;
        }
        ADD_FAILURE() << "xAPIC read of register 0x" << std::hex << (address - base_);
        throw UnexpectedOperation("xAPIC register");
      },
      [this](uint32_t address, uint32_t value) {
        icrPolls_ = 0;
        switch (address - base_) {
          case XAPIC_ICR_HIGH_OFFSET: icrHigh = value; return;
          case XAPIC_ICR_LOW_OFFSET:
            if (pendingReads > 0) ADD_FAILURE() << "ICR written while a send is pending";
            // Writing the low half is what sends. The destination comes from icrHigh as it stands
            // now, so the high half must be written first.
            icrLow_ = value & ~ICR_DELIVERY_STATUS;
            sent.push_back({icrLow_, icrHigh >> XAPIC_ICR_DESTINATION_SHIFT, false});
            pendingReads = pendingAfterSend;
            return;
        }
        ADD_FAILURE() << "xAPIC write of register 0x" << std::hex << (address - base_);
        throw UnexpectedOperation("xAPIC register");
      });
}

void FakeLocalApic::SetX2Apic(bool on) {
  // Widened before the inversion so that clearing EXTD keeps the upper 32 bits of the MSR.
  apicBaseMsr = on ? (apicBaseMsr | APIC_BASE_EXTD) : (apicBaseMsr & ~uint64_t{APIC_BASE_EXTD});
}

}  // namespace fakes
