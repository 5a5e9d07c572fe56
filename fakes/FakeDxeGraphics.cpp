/*
 * Presents a list of resolutions as a graphics output protocol. The FakeGraphicsDevice constructor
 * fills the protocol table with free functions, and AddGraphicsDevice stores the device in the
 * platform and installs it on request. QueryModeThunk gets nothing but the protocol pointer, so it
 * searches the current platform's devices for the owner before it answers from the mode list.
 * Setting a mode and drawing are unsupported.
 */
#include "fakes/FakeDxeGraphics.h"

#include <cstring>

#include "fakes/FakeDxePlatform.h"

namespace fakes {

namespace {

constexpr EFI_GUID GraphicsOutputGuid = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;

EFI_STATUS EFIAPI QueryModeThunk(EFI_GRAPHICS_OUTPUT_PROTOCOL *This, UINT32 modeNumber,
                                 UINTN *sizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info) {
  FakeGraphicsDevice *device = nullptr;
  for (auto &d : FakeDxePlatform::Current().GraphicsDevices()) {
    if (&d->protocol == This) device = d.get();
  }
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS status;
  if (!device->platform.Enter(DxeService::QueryMode, status)) return status;
  // Calls with bad arguments count too, but not those that Enter turned away.
  device->queries++;
  // MaxMode and modes are both public and can be changed separately, so the number must be within
  // both.
  if (sizeOfInfo == nullptr || info == nullptr || modeNumber >= device->mode.MaxMode ||
      modeNumber >= device->modes.size()) {
    return EFI_INVALID_PARAMETER;
  }
  // Compared as signed 64-bit, so the default of -1 matches no mode number, not even FFFFFFFF.
  if ((int64_t)modeNumber == device->failQueryModeAt) return device->failStatus;
  auto *out = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(
      device->platform.Allocate(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION)));
  memset(out, 0, sizeof *out);
  out->HorizontalResolution = device->modes[modeNumber].first;
  out->VerticalResolution = device->modes[modeNumber].second;
  out->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  out->PixelsPerScanLine = out->HorizontalResolution;
  *sizeOfInfo = sizeof *out;
  *info = out;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetModeThunk(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI BltThunk(EFI_GRAPHICS_OUTPUT_PROTOCOL *, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *,
                           EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN, UINTN, UINTN,
                           UINTN, UINTN) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// The protocol and mode structures point into this same object, so it must stay at its address.
// The body reads modes, since list has been moved from.
FakeGraphicsDevice::FakeGraphicsDevice(FakeDxePlatform &owner,
                                       std::vector<std::pair<uint32_t, uint32_t>> list)
    : modes(std::move(list)), platform(owner) {
  protocol.QueryMode = QueryModeThunk;
  protocol.SetMode = SetModeThunk;
  protocol.Blt = BltThunk;
  protocol.Mode = &mode;
  mode.MaxMode = (UINT32)modes.size();
  mode.Info = &current;
  mode.SizeOfInfo = sizeof current;
  // Mode 0 counts as the current one; with an empty list the resolution stays zero.
  if (!modes.empty()) {
    current.HorizontalResolution = modes[0].first;
    current.VerticalResolution = modes[0].second;
  }
}

FakeGraphicsDevice &FakeDxePlatform::AddGraphicsDevice(
    const std::vector<std::pair<uint32_t, uint32_t>> &modes, bool install) {
  // Held by unique_ptr, so the returned reference survives later additions to the vector.
  graphics_.push_back(std::make_unique<FakeGraphicsDevice>(*this, modes));
  FakeGraphicsDevice &device = *graphics_.back();
  if (install) InstallGraphicsDevice(device);
  return device;
}

void FakeDxePlatform::InstallGraphicsDevice(FakeGraphicsDevice &device) {
  Install(&device.handle, GraphicsOutputGuid, &device.protocol);
}

}  // namespace fakes
