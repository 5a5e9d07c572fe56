// The life of a user's preference as a person sees it, on the fake DXE
// platform with the form browser model: the setup screen before any graphics
// device, after one arrives, and at the next boot after the user committed
// 1024x768, each boot with the PCD writes the driver made.
#include <cstdio>
#include <string>

#include "display-prefs/DriverEntry.h"
#include "display-prefs/DriverGuids.h"
#include "display-prefs/DxeServices.h"
#include "display-prefs/FormPackages.h"
#include "display-prefs/GraphicsModes.h"
#include "display-prefs/tests/DriverState.h"
#include "support/Debug.h"
#include "fakes/FakeDxeBrowser.h"
#include "fakes/FakeDxeGraphics.h"
#include "fakes/FakeDxePcd.h"
#include "fakes/FakeDxePlatform.h"
#include "fakes/ProcessorDouble.h"

namespace {

constexpr EFI_GUID GraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

// Imitates a restart on the same platform object: the driver's globals and the log of PCD writes
// are cleared, while stored variables stay. That is how boot 2 finds what was committed after boot
// 1, and why the printed writes belong to this boot alone.
EFI_STATUS Boot(fakes::FakeDxePlatform &platform, int number) {
  ResetDriverState();
  platform.Pcd().writes.clear();
  EFI_STATUS status = DisplayPrefsEntry(platform.ImageHandle(), platform.SystemTable());
  std::printf("== Boot %d: DisplayPrefs entry returned %#x\n", number, (unsigned)status);
  if (platform.Pcd().writes.empty()) {
    std::printf("   PCD writes: none\n");
  }
  // With 1024x768 stored this prints three lines: 1024 and 768 as 32-bit values, then the origin 1
  // as an 8-bit value.
  for (auto &w : platform.Pcd().writes) {
    std::printf("   PCD write: token %u (%u-bit) = %u\n", (unsigned)w.token, w.width, w.value);
  }
  return status;
}

// A new browser is opened for each call, so the output shows the form as it stands at that moment
// and not as an earlier browser parsed it.
void Screen(fakes::FakeDxePlatform &platform, const char *moment) {
  fakes::FormBrowser browser(platform);
  browser.Open(PlatformConfigGuid);
  std::printf("\n-- %s\n%s\n", moment, browser.Render().c_str());
}

// Prints the raw bytes. A stored 1024x768 reads 00 04 00 00 00 03 00 00: two little-endian 32-bit
// numbers, width first.
void Variable(fakes::FakeDxePlatform &platform) {
  auto stored = platform.FindVariable(u"PlatformConfig", PlatformConfigGuid);
  if (!stored) {
    std::printf("   \"PlatformConfig\": not stored\n");
    return;
  }
  std::printf("   \"PlatformConfig\": attributes %u, %zu bytes:", stored->attributes,
              stored->data.size());
  for (uint8_t b : stored->data) std::printf(" %02X", b);
  std::printf("\n");
}

}  // namespace

int main() {
  std::printf(
      "\n==== DisplayPrefs' setup form on the host (display-prefs/story, not a machine run) ====\n"
      "The driver's own code on the fake DXE platform (fakes/), whose form browser model\n"
      "parses the registered form as a setup browser does: a boot with no stored resolution,\n"
      "a graphics device arriving, the user committing 1024x768, and the next boot applying\n"
      "it through PCD tokens 40, 41 and 49. A pass: every boot returns 0, no pool block left.\n\n");
  fakes::ProcessorDouble cpu;
  cpu.cpuid[1] = {};
  fakes::FakeDxePlatform platform;
  const std::vector<std::pair<uint32_t, uint32_t>> modes = {{640, 480}, {800, 600}, {1024, 768}};

  EFI_STATUS first = Boot(platform, 1);
  Variable(platform);
  Screen(platform, "Setup screen before any graphics device");

  auto &device = platform.AddGraphicsDevice(modes);
  Screen(platform, "Setup screen after a graphics device with 640x480, 800x600, 1024x768 arrived");

  fakes::FormBrowser browser(platform);
  browser.Open(PlatformConfigGuid);
  // The value is an index into the mode list, counted from 0, so 2 stands for the third entry,
  // 1024x768. The driver turns it back into a width and a height when the form is submitted.
  browser.Select(QUESTION_NEXT_MODE, 2);
  EFI_STATUS committed = browser.Press(QUESTION_COMMIT);
  std::printf("-- The user picks 1024x768 and chooses \"Commit Changes and Exit\": %#x\n",
              (unsigned)committed);
  Variable(platform);
  std::printf("   (the new preference applies at the next boot)\n\n");

  // The driver is unloaded before its device goes away, and the block count is printed after both,
  // so it shows what the first boot left behind.
  platform.UnloadImage();
  platform.Uninstall(device.handle, GraphicsOutputGuid, &device.protocol);
  std::printf("== Reboot (pool blocks left by the driver: %zu)\n\n",
              platform.LivePoolBlocks());
  // This time the device is present before the entry runs, whereas in boot 1 it arrived
  // afterwards. The story thus covers both orders.
  platform.AddGraphicsDevice(modes);
  EFI_STATUS second = Boot(platform, 2);
  Variable(platform);
  Screen(platform, "Setup screen at the next boot");
  platform.UnloadImage();
  std::printf("== Unloaded (pool blocks left: %zu)\n", platform.LivePoolBlocks());
  // One line for the summary table of `make run`.
  bool passed = first == EFI_SUCCESS && second == EFI_SUCCESS && committed == EFI_SUCCESS &&
                platform.LivePoolBlocks() == 0;
  // The flag needs both boots, the commit and an empty pool after the last unload. The exit code
  // below follows the same flag.
  std::printf("RESULT setup-story host %s %s\n", passed ? "passed" : "FAILED",
              "the setup screen through one preference's life, on the fake platform");
  return passed ? 0 : 1;
}
