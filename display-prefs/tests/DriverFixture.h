// One fake DXE platform and processor double per test, the driver's state
// reset, and helpers to store the variable and start the driver. Every test
// ends with the driver unloaded and no live pool block.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display-prefs/DriverEntry.h"
#include "display-prefs/DriverGuids.h"
#include "display-prefs/DxeServices.h"
#include "display-prefs/GraphicsModes.h"
#include "fakes/CallSite.h"
#include "fakes/FakeDxeBrowser.h"
#include "fakes/FakeDxeConfigString.h"
#include "fakes/FakeDxeGraphics.h"
#include "fakes/FakeDxeHii.h"
#include "fakes/FakeDxePcd.h"
#include "fakes/FakeDxePlatform.h"
#include "fakes/ProcessorDouble.h"

#include "DriverState.h"

std::vector<uint8_t> Bytes32(std::initializer_list<uint32_t> words);

using Modes = std::vector<std::pair<uint32_t, uint32_t>>;
inline const Modes kThreeModes = {{640, 480}, {800, 600}, {1024, 768}};

class DriverTest : public ::testing::Test {
 protected:
  explicit DriverTest(const fakes::DxePlatformOptions &options = {}) : platform(options) {}
  void SetUp() override;
  void TearDown() override;

  // Stores "PlatformConfig" as the operating system or an earlier boot would.
  void StoreConfig(const std::vector<uint8_t> &bytes, uint32_t attributes = 7);
  std::optional<fakes::FakeDxePlatform::Variable> StoredConfig() const;
  // ConstructServices alone (for the tests of single routines). A failed
  // check in these helpers names the test's line of the call.
  void Construct(fakes::CallSite at = {});
  EFI_STATUS Start(fakes::CallSite at = {});
  bool Published() const { return FormPackagesHandle != nullptr; }
  // The driver's registered form, parsed.
  fakes::BrowserFormSet Form(fakes::CallSite at = {}) const;
  std::string Console() const { return cpu.console; }

  fakes::ProcessorDouble cpu;
  fakes::FakeDxePlatform platform;
  bool checkPool = true;
};
