#include "fakes/FakeLocalApic.h"

#include <gtest/gtest.h>

namespace fakes {

namespace {
constexpr uint32_t kApicBaseMsr = 0x1B, kX2ApicId = 0x802, kX2ApicIcr = 0x830;
constexpr uint64_t kEnable = 1u << 11, kExtd = 1u << 10;
constexpr uint32_t kId = 0x20, kIcrLow = 0x300, kIcrHigh = 0x310, kPending = 1u << 12;
}  // namespace

FakeLocalApic::FakeLocalApic(ProcessorDouble &cpu, uint32_t base)
    : apicBaseMsr(base | kEnable | 0x100 /* BSP */), cpu_(cpu), base_(base) {
  cpu.cpuid[1].eax = 0x000606A0;  // family 6
  cpu.msrRead = [this](uint32_t index, uint64_t &value) {
    if (index == kApicBaseMsr) value = apicBaseMsr;
    else if (index == kX2ApicId && (apicBaseMsr & kExtd)) value = x2apicId;
    else return false;
    return true;
  };
  cpu.msrWrite = [this](uint32_t index, uint64_t value) {
    if (index != kX2ApicIcr || !(apicBaseMsr & kExtd)) return false;
    sent.push_back({static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32), true});
    return true;
  };
  cpu.AttachMmio(
      base, base + 0xFFF,
      [this](uint32_t address) -> uint32_t {
        switch (address - base_) {
          case kId: return xapicId;
          case kIcrHigh: return icrHigh;
          case kIcrLow:
            if (++icrPolls_ > kMaxIcrPolls) {
              ADD_FAILURE() << "ICR low read " << icrPolls_ << " times in a row (it reads 0x" << std::hex
                            << (icrLow_ | (pendingReads > 0 ? kPending : 0))
                            << "): a delivery-status wait that does not end";
              throw UnexpectedOperation("ICR delivery-status wait without end");
            }
            if (pendingReads > 0) {
              --pendingReads;
              return icrLow_ | kPending;
            }
            return icrLow_;
        }
        ADD_FAILURE() << "xAPIC read of register 0x" << std::hex << (address - base_);
        throw UnexpectedOperation("xAPIC register");
      },
      [this](uint32_t address, uint32_t value) {
        icrPolls_ = 0;
        switch (address - base_) {
          case kIcrHigh: icrHigh = value; return;
          case kIcrLow:
            if (pendingReads > 0) ADD_FAILURE() << "ICR written while a send is pending";
            icrLow_ = value & ~kPending;
            sent.push_back({icrLow_, icrHigh >> 24, false});
            pendingReads = pendingAfterSend;
            return;
        }
        ADD_FAILURE() << "xAPIC write of register 0x" << std::hex << (address - base_);
        throw UnexpectedOperation("xAPIC register");
      });
}

void FakeLocalApic::SetX2Apic(bool on) {
  apicBaseMsr = on ? (apicBaseMsr | kExtd) : (apicBaseMsr & ~kExtd);
}

}  // namespace fakes
