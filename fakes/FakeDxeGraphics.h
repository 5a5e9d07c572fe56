// A graphics output device: the protocol with its mode list. QueryMode hands
// out pool-allocated mode information that the caller frees.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "efi/GraphicsOutput.h"

namespace fakes {

class FakeDxePlatform;

class FakeGraphicsDevice {
 public:
  FakeGraphicsDevice(FakeDxePlatform &platform, std::vector<std::pair<uint32_t, uint32_t>> modes);
  EFI_GRAPHICS_OUTPUT_PROTOCOL protocol{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION current{};
  std::vector<std::pair<uint32_t, uint32_t>> modes;
  EFI_HANDLE handle = nullptr;
  // QueryMode of this mode number fails with failStatus (-1: never).
  int64_t failQueryModeAt = -1;
  EFI_STATUS failStatus = EFI_DEVICE_ERROR;
  unsigned queries = 0;
  FakeDxePlatform &platform;
};

}  // namespace fakes
