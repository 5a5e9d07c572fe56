// A fake PEI platform with a stand-in handler-registration PPI, for journal tests.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "logbook/Journal.h"
#include "logbook/Logbook.h"
#include "support/Debug.h"
#include "fakes/CallSite.h"
#include "fakes/FakePeiFoundation.h"

// Records are compared and printed by field (found by argument lookup).
inline bool operator==(const JournalRecord &a, const JournalRecord &b) {
  return a.Type == b.Type && a.Value == b.Value && a.Instance == b.Instance;
}
inline std::ostream &operator<<(std::ostream &os, const JournalRecord &r) {
  return os << "{" << std::hex << r.Type << ", " << r.Value << ", " << r.Instance << "}";
}

namespace logbook_test {

// Records what is registered and answers with a chosen status.
struct RegistrationDouble {
  RegistrationDouble() { active = this; }
  ~RegistrationDouble() { active = nullptr; }
  std::vector<EFI_PEI_RSC_HANDLER_CALLBACK> registered;
  EFI_STATUS answer = EFI_SUCCESS;
  static EFI_STATUS EFIAPI Register(EFI_PEI_RSC_HANDLER_CALLBACK callback) {
    active->registered.push_back(callback);
    return active->answer;
  }
  static EFI_STATUS EFIAPI Unregister(EFI_PEI_RSC_HANDLER_CALLBACK) {
    ADD_FAILURE() << "the journal never unregisters";
    return EFI_SUCCESS;
  }
  static RegistrationDouble *active;
};
inline RegistrationDouble *RegistrationDouble::active = nullptr;

inline EFI_PEI_RSC_HANDLER_PPI rscPpi = {RegistrationDouble::Register,
                                         RegistrationDouble::Unregister};
inline EFI_GUID rscGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;
inline EFI_PEI_PPI_DESCRIPTOR rscDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &rscGuid, &rscPpi};

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mDebugPort = {};
    cpu.cpuid[1] = {};
    pei.ppis.push_back({&rscDescriptor});
  }

  EFI_HOB_GUID_TYPE *JournalHob(size_t index = 0) {
    auto hobs = pei.GuidHobs(JournalGuid);
    return index < hobs.size() ? hobs[index] : nullptr;
  }
  JournalPacketHeader *Header(size_t index = 0) {
    return reinterpret_cast<JournalPacketHeader *>(JournalHob(index) + 1);
  }
  JournalRecord Slot(UINT32 slot) { return JournalRecords(Header())[slot]; }
  std::vector<uint8_t> Bytes(const void *at, size_t count) {
    auto *p = static_cast<const uint8_t *>(at);
    return {p, p + count};
  }
  // Every byte of the HOB list up to and including the end HOB (the fake's
  // walk, bounded by its buffer).
  std::vector<uint8_t> HobListBytes() {
    auto *end = reinterpret_cast<uint8_t *>(pei.Hobs().back() + 1);
    return Bytes(pei.HobList(), end - reinterpret_cast<uint8_t *>(pei.HobList()));
  }
  // The n-th report: distinct type, value and instance for each n.
  static JournalRecord Nth(UINT32 n) {
    return {EFI_PROGRESS_CODE | (n << 8), 0x03000000u + n, 0x1000u + n};
  }
  // The checks in these helpers name the test's line of the call.
  void Report(const JournalRecord &r, const EFI_GUID *caller = nullptr,
              const EFI_STATUS_CODE_DATA *data = nullptr, fakes::CallSite at = {}) {
    fakes::CalledFrom called(at);
    ASSERT_EQ(RecordStatusCode(pei.PeiServices(), r.Type, r.Value, r.Instance, caller, data),
              EFI_SUCCESS);
  }
  void ExpectPosition(UINT16 wrapCount, UINT16 nextRecord, fakes::CallSite at = {}) {
    fakes::CalledFrom called(at);
    EXPECT_EQ(Header()->WrapCount, wrapCount);
    EXPECT_EQ(Header()->NextRecord, nextRecord);
    EXPECT_EQ(Header()->RecordCapacity, 85u);
  }
  std::string Console() const {
    return std::regex_replace(cpu.console, std::regex(R"(\.cpp\(\d+\))"), ".cpp(N)");
  }

  fakes::ProcessorDouble cpu;
  fakes::FakePeiFoundation pei{cpu};
  RegistrationDouble registration;
};

constexpr char kStatusAssertion[] = "!(((INTN)(RETURN_STATUS)(Status)) < 0)";

}  // namespace logbook_test
