// A fake PEI platform for router tests, with helpers to read the tables back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/Debug.h"
#include "switchboard/HandlerTable.h"
#include "switchboard/Switchboard.h"
#include "switchboard/tests/HandlerFamily.h"
#include "fakes/FakePeiFoundation.h"

namespace switchboard_test {

using switchboard::Register;
using switchboard::Unregister;

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mDebugPort = {};
    cpu.cpuid[1] = {};
  }

  std::vector<HandlerTable *> Tables() {
    std::vector<HandlerTable *> out;
    for (auto *hob : pei.GuidHobs(HandlerTableGuid)) out.push_back(TableOf(hob));
    return out;
  }
  // Every byte of the HOB list up to and including the end HOB (the fake's
  // walk, bounded by its buffer).
  std::vector<uint8_t> HobListBytes() {
    auto *start = reinterpret_cast<uint8_t *>(pei.HobList());
    auto *end = reinterpret_cast<uint8_t *>(pei.Hobs().back()) + sizeof(EFI_HOB_GENERIC_HEADER);
    return {start, end};
  }
  void RegisterHandlers(int first, int count) {
    for (int i = first; i < first + count; ++i) ASSERT_EQ(Register(Handlers[i]), EFI_SUCCESS) << i;
  }
  // Assertion reports with their line numbers masked: "file.cpp(N): ...".
  std::string Console() const {
    return std::regex_replace(cpu.console, std::regex(R"(\.cpp\(\d+\))"), ".cpp(N)");
  }
  // Adds a HOB of another kind and a GUID HOB of another name to the list.
  void AddForeignHobs() {
    static const EFI_GUID other = {0xE701458C, 0x4900, 0x4CA5,
                                   {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x28}};
    pei.AppendHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48);
    pei.AppendGuidHob(other, nullptr, 260);
  }

  fakes::ProcessorDouble cpu;
  fakes::FakePeiFoundation pei{cpu};
  CallLog log;
};

inline const EFI_GUID kRscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;
inline const EFI_GUID kProgressCodePpiGuid = EFI_PEI_PROGRESS_CODE_PPI_GUID;
inline constexpr char kStatusAssertion[] = "!(((INTN)(RETURN_STATUS)(Status)) < 0)";

}  // namespace switchboard_test
