// DisplayPrefs on the fake DXE platform with a "PlatformConfig" of any length
// and content (the operating system can write it), a graphics device with
// modes from the input, and configuration strings from the input for
// ExtractConfig and RouteConfig (optionally behind the form's real routing
// header, so most inputs reach the elements).
//
// Properties: the entry succeeds; the PCD entries carry the first 8 stored
// bytes exactly when at least 8 are stored; ExtractConfig's results are a
// pool string that starts with the request's header; RouteConfig stores only
// an 8-byte record, with attributes 7, of a listed mode, and on failure leaves
// the variable as it was; Progress stays within the string it points into;
// unloading leaves no pool block. ASan/UBSan watch every access.
#include <cstring>
#include <string>
#include <vector>

#include "display-prefs/ConfigAccess.h"
#include "display-prefs/DriverEntry.h"
#include "display-prefs/DriverGuids.h"
#include "display-prefs/DxeServices.h"
#include "display-prefs/GraphicsModes.h"
#include "display-prefs/tests/DriverState.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "support/Debug.h"
#include "fakes/FakeDxeConfigString.h"
#include "fakes/FakeDxeHii.h"
#include "fakes/FakeDxePcd.h"
#include "fakes/FakeDxePlatform.h"
#include "fakes/ProcessorDouble.h"

namespace {

using Variable = fakes::FakeDxePlatform::Variable;

std::u16string RoutingHeader() {
  std::vector<uint8_t> path = {0x01, 0x04, 0x14, 0x00};
  const uint8_t *guid = reinterpret_cast<const uint8_t *>(&DriverIdGuid);
  path.insert(path.end(), guid, guid + 16);
  path.insert(path.end(), {0x7F, 0xFF, 0x04, 0x00});
  return fakes::ConfigHeader(PlatformConfigGuid, u"MainFormState", path);
}

// A configuration text: 8-bit input characters widened, behind the header when asked.
std::u16string ConfigText(fuzz::FuzzInput &in, bool withHeader) {
  std::u16string text = withHeader ? RoutingHeader() : u"";
  for (char c : in.UntilZero()) text.push_back((char16_t)(uint8_t)c);
  return text;
}

bool Within(const CHAR16 *pointer, const std::u16string &text) {
  return pointer >= text.c_str() && pointer <= text.c_str() + text.size();
}

uint32_t Le32(const std::vector<uint8_t> &v, size_t at) {
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | (uint32_t)v[at + 3] << 24;
}

void CheckPcd(const fakes::FakeDxePlatform &platform, const std::vector<uint8_t> &stored,
              bool present) {
  auto &writes = const_cast<fakes::FakeDxePlatform &>(platform).Pcd().writes;
  if (!present || stored.size() < 8) {
    FUZZ_CHECK(writes.empty(), "%zu PCD writes for a %zu-byte record", writes.size(), stored.size());
    return;
  }
  FUZZ_CHECK(writes.size() == 3, "%zu PCD writes", writes.size());
  FUZZ_CHECK(writes[0].token == 40 && writes[0].value == Le32(stored, 0), "width token");
  FUZZ_CHECK(writes[1].token == 41 && writes[1].value == Le32(stored, 4), "height token");
  FUZZ_CHECK(writes[2].token == 49 && writes[2].value == 1, "origin token");
}

void Extract(fakes::FakeDxePlatform &platform, const std::u16string &request) {
  EFI_STRING progress = nullptr, results = nullptr;
  EFI_STATUS status = ExtractConfig(&ConfigAccess, request.c_str(), &progress, &results);
  if (status == EFI_DEVICE_ERROR) return;  // Progress undefined
  FUZZ_CHECK(Within(progress, request), "ExtractConfig Progress outside the request");
  if (EFI_ERROR(status)) return;
  FUZZ_CHECK(platform.IsPoolBlock(results), "results are not a pool block");
  fakes::ParsedConfig parsed = fakes::ParseConfig(request, false);
  std::u16string text = results;
  FUZZ_CHECK(text.compare(0, parsed.headerLength, request, 0, parsed.headerLength) == 0,
             "results do not start with the request header");
  platform.Free(results);
}

void Route(fakes::FakeDxePlatform &platform, const std::u16string &configuration) {
  auto before = platform.FindVariable(u"PlatformConfig", PlatformConfigGuid);
  EFI_STRING progress = nullptr;
  EFI_STATUS status = RouteConfig(&ConfigAccess, configuration.c_str(), &progress);
  auto after = platform.FindVariable(u"PlatformConfig", PlatformConfigGuid);
  if (status != EFI_BUFFER_TOO_SMALL) {
    FUZZ_CHECK(Within(progress, configuration), "RouteConfig Progress outside the configuration");
  }
  if (EFI_ERROR(status)) {
    FUZZ_CHECK(before.has_value() == after.has_value() &&
                   (!before || before->data == after->data),
               "a failed RouteConfig changed the variable");
    return;
  }
  FUZZ_CHECK(after && after->data.size() == 8 && after->attributes == 7, "stored record shape");
  bool listed = false;
  for (UINTN i = 0; i < mGopModeCount; i++) {
    listed = listed || (Le32(after->data, 0) == mGopModes[i].Width &&
                        Le32(after->data, 4) == mGopModes[i].Height);
  }
  FUZZ_CHECK(listed, "stored a resolution that is not a listed mode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::FuzzInput in(data, size);
  uint8_t flags = in.Byte();
  bool present = flags & 1;
  uint32_t attributes = (flags & 2) ? 3 : 7;
  std::string stored = in.Bytes(in.Byte() % 48);
  std::vector<std::pair<uint32_t, uint32_t>> modes;
  for (unsigned n = in.Byte() % 6; n > 0; n--) modes.push_back({in.U16(), in.U16()});

  fakes::ProcessorDouble cpu;
  cpu.cpuid[1] = {};
  cpu.releaseHalt = true;
  mDebugPort = {};
  ResetDriverState();
  {
    fakes::FakeDxePlatform platform;
    std::vector<uint8_t> bytes(stored.begin(), stored.end());
    if (present && !bytes.empty()) {
      platform.PutVariable(u"PlatformConfig", PlatformConfigGuid, attributes, bytes);
    }
    if (flags & 4) platform.AddGraphicsDevice(modes);
    EFI_STATUS status = DisplayPrefsEntry(platform.ImageHandle(), platform.SystemTable());
    FUZZ_CHECK(status == EFI_SUCCESS, "entry returned %#x", (unsigned)status);
    CheckPcd(platform, bytes, present && !bytes.empty());
    if (!(flags & 4)) platform.AddGraphicsDevice(modes);

    std::u16string request = ConfigText(in, flags & 8);
    std::u16string configuration = ConfigText(in, flags & 16);
    Extract(platform, request);
    Route(platform, configuration);
    Extract(platform, request);

    FUZZ_CHECK(platform.UnloadImage() == EFI_SUCCESS, "unload");
    FUZZ_CHECK(platform.LivePoolBlocks() == 0, "%zu pool blocks left", platform.LivePoolBlocks());
    FUZZ_CHECK(platform.invalidFrees == 0, "invalid frees");
  }
  ResetDriverState();
  return 0;
}
