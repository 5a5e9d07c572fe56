/*
 * Turns 8-bit and 32-bit PCD token writes into an ordered log and a map of current values. The
 * setters reach the fake through the current platform and pass its Enter gate first, so a write
 * refused by an injected fault leaves no trace. A 16-bit write fails the test.
 */
#include "fakes/FakeDxePcd.h"

#include <gtest/gtest.h>

#include "fakes/FakeDxePlatform.h"

namespace fakes {

namespace {

constexpr EFI_GUID PcdGuid = PCD_DATABASE_PROTOCOL_GUID;

void EFIAPI UnusedEntry(void) { ADD_FAILURE() << "a PCD service entry the driver never uses"; }

EFI_STATUS Record(DxeService service, UINTN token, unsigned width, uint32_t value) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  if (!p.Enter(service, status)) return status;
  FakeDxePcd &pcd = p.Pcd();
  // Repeated writes of one token each stay in the log, while the map keeps just the last value.
  pcd.writes.push_back({token, width, value});
  pcd.values[token] = value;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Set8(UINTN token, UINT8 value) {
  return Record(DxeService::SetUint8ByToken, token, 8, value);
}
EFI_STATUS EFIAPI Set16(UINTN, UINT16) {
  ADD_FAILURE() << "SetUint16ByToken is not used";
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI Set32(UINTN token, UINT32 value) {
  return Record(DxeService::SetUint32ByToken, token, 32, value);
}

}  // namespace

FakeDxePcd::FakeDxePcd(FakeDxePlatform &owner) : platform(owner) {
  for (auto &entry : protocol.Entry) entry = UnusedEntry;
  protocol.SetUint8ByToken = Set8;
  protocol.SetUint16ByToken = Set16;
  protocol.SetUint32ByToken = Set32;
}

void FakeDxePcd::Install() { platform.Install(&handle, PcdGuid, &protocol); }

}  // namespace fakes
