// Host tests of the HII layer: the fake DXE platform's pool (exact sizes,
// guard bytes checked on every free) behind the layer's HelperAllocate, and a
// console that keeps what the layer prints.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/SimpleTextOutput.h"
#include "fakes/FakeDxePlatform.h"
#include "fakes/ProcessorDouble.h"
#include "machine/uefi/HelperConsole.h"

namespace layer_tests {

inline std::string gConsole;

inline EFI_STATUS EFIAPI KeepText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *Text) {
  for (; *Text != 0; Text++) gConsole.push_back(*Text < 0x80 ? (char)*Text : '?');
  return EFI_SUCCESS;
}

class LayerTest : public ::testing::Test {
 protected:
  LayerTest() {
    cpu.cpuid[1] = {};
    conOut.OutputString = KeepText;
    platform.SystemTable()->ConOut = &conOut;
    mHelperSystemTable = platform.SystemTable();
    gConsole.clear();
  }
  ~LayerTest() override { EXPECT_EQ(platform.LivePoolBlocks(), 0u) << "a pool block was left"; }

  fakes::ProcessorDouble cpu;
  fakes::FakeDxePlatform platform;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL conOut{};
};

inline std::u16string Wide(const std::string &text) { return std::u16string(text.begin(), text.end()); }

inline std::string Narrow(const CHAR16 *text) {
  std::string out;
  for (; text != nullptr && *text != 0; text++) out.push_back((char)*text);
  return out;
}

}  // namespace layer_tests
