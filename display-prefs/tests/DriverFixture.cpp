/*
 * Common ground for the driver tests: it builds and reads the stored preference, enters the driver
 * on the fake platform and checks what a scenario leaves behind. The driver keeps its state in
 * globals, so SetUp and TearDown both reset it. TearDown first unloads a driver that is still
 * published, and only then looks for leaked blocks, bad frees and wrong pool types.
 */
#include "DriverFixture.h"

#include "display-prefs/DriverEntry.h"
#include "support/Debug.h"

// Low byte first: 1024 becomes 00 04 00 00.
std::vector<uint8_t> Bytes32(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(w >> (8 * i)));
  }
  return out;
}

void DriverTest::SetUp() {
  mDebugPort = {};
  cpu.cpuid[1] = {};
  ResetDriverState();
}

void DriverTest::TearDown() {
  if (Published()) {
    // An assertion during this unload must halt, even if the test had released halts.
    cpu.releaseHalt = false;
    EXPECT_EQ(platform.UnloadImage(), EFI_SUCCESS);
  }
  if (checkPool) {
    EXPECT_EQ(platform.LivePoolBlocks(), 0u) << "pool blocks left at the end of the scenario";
  }
  EXPECT_EQ(platform.invalidFrees, 0u);
  for (size_t i = 0; i < platform.poolTypes.size(); i++) {
    EXPECT_EQ(platform.poolTypes[i], EfiBootServicesData) << "AllocatePool call " << i + 1;
  }
  ResetDriverState();
}

void DriverTest::StoreConfig(const std::vector<uint8_t> &bytes, uint32_t attributes) {
  platform.PutVariable(u"PlatformConfig", PlatformConfigGuid, attributes, bytes);
}

std::optional<fakes::FakeDxePlatform::Variable> DriverTest::StoredConfig() const {
  return platform.FindVariable(u"PlatformConfig", PlatformConfigGuid);
}

void DriverTest::Construct(fakes::CallSite at) {
  fakes::CalledFrom called(at);
  ASSERT_EQ(ConstructServices(platform.ImageHandle(), platform.SystemTable()), EFI_SUCCESS);
}

EFI_STATUS DriverTest::Start(fakes::CallSite at) {
  fakes::CalledFrom called(at);
  return DisplayPrefsEntry(platform.ImageHandle(), platform.SystemTable());
}

fakes::BrowserFormSet DriverTest::Form(fakes::CallSite at) const {
  fakes::CalledFrom called(at);
  fakes::BrowserFormSet set;
  EXPECT_TRUE(fakes::LoadFormSet(
      const_cast<fakes::FakeDxePlatform &>(platform).Hii().FormsPackage(FormPackagesHandle), set));
  return set;
}
