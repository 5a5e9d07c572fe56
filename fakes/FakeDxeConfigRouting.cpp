// ExportConfig, BlockToConfig and ConfigToBlock of the configuration routing
// protocol. Results are pool strings the caller frees; Progress points into
// the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "efi/HiiConfigAccess.h"

#include "fakes/FakeDxeConfigString.h"
#include "fakes/FakeDxeHii.h"

namespace fakes {

// Parses the request with ParseConfig, then answers each element with the bytes found at its
// offset. The header is copied as written, while elements are rebuilt by RequestElement, so their
// digit count and case may change. With bytes 34 12 at offset 2, an element of offset 2 and width
// 2 becomes &OFFSET=0002&WIDTH=0002&VALUE=1234.
EFI_STATUS FakeDxeHii::DoBlockToConfig(const CHAR16 *request, const UINT8 *block,
                                       UINTN blockSize, EFI_STRING *config, EFI_STRING *progress) {
  // Both output pointers are tested first because progress is written before the remaining
  // arguments are looked at.
  if (progress == nullptr || config == nullptr) return EFI_INVALID_PARAMETER;
  *progress = const_cast<EFI_STRING>(request);
  if (request == nullptr || block == nullptr) return EFI_INVALID_PARAMETER;
  std::u16string text(request);
  ParsedConfig parsed = ParseConfig(text, false);
  if (!parsed.ok) {
    *progress = const_cast<EFI_STRING>(request) + parsed.errorAt;
    return EFI_INVALID_PARAMETER;
  }
  std::u16string out = text.substr(0, parsed.headerLength);
  for (auto &e : parsed.elements) {
    // The sum is taken in 64 bits: offset FFFFFFFF with width 1 would wrap to 0 in 32 bits and
    // pass the test.
    if ((uint64_t)e.offset + e.width > blockSize) {
      *progress = const_cast<EFI_STRING>(request) + e.at;
      return EFI_DEVICE_ERROR;
    }
    out += RequestElement(e.offset, e.width);
    out += u"&VALUE=";
    out += ValueText(block + e.offset, e.width);
  }
  // The extra character is the terminating NUL, which c_str() supplies to the copy below.
  size_t bytes = (out.size() + 1) * sizeof(CHAR16);
  auto *result = static_cast<CHAR16 *>(platform.Allocate(bytes));
  memcpy(result, out.c_str(), bytes);
  *config = result;
  *progress = const_cast<EFI_STRING>(request) + parsed.end;
  return EFI_SUCCESS;
}

// Works in two passes over the parsed elements: the first finds the size needed, the second
// writes. A malformed response or a short block therefore leaves the block unchanged.
EFI_STATUS FakeDxeHii::DoConfigToBlock(const CHAR16 *response, UINT8 *block, UINTN *blockSize,
                                       EFI_STRING *progress) {
  if (progress == nullptr) return EFI_INVALID_PARAMETER;
  *progress = const_cast<EFI_STRING>(response);
  if (response == nullptr || block == nullptr || blockSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string text(response);
  ParsedConfig parsed = ParseConfig(text, true);
  if (!parsed.ok) {
    *progress = const_cast<EFI_STRING>(response) + parsed.errorAt;
    return EFI_INVALID_PARAMETER;
  }
  uint64_t needed = 0;
  for (auto &e : parsed.elements) {
    // Elements may come in any order, so the highest end counts. Offset 8 width 2 followed by
    // offset 0 width 4 needs 10 bytes.
    needed = std::max<uint64_t>(needed, (uint64_t)e.offset + e.width);
  }
  if (needed > *blockSize) {
    *blockSize = (UINTN)std::min<uint64_t>(needed, 0xFFFFFFFFu);
    return EFI_BUFFER_TOO_SMALL;
  }
  for (auto &e : parsed.elements) {
    // ParseConfig was told to expect values, so value is present and holds exactly width bytes.
    // Bytes between elements keep their content, and where elements overlap the later one wins.
    memcpy(block + e.offset, e.value->data(), e.width);
  }
  *progress = const_cast<EFI_STRING>(response) + parsed.end;
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxeHii::DoExportConfig(EFI_STRING *results) {
  static constexpr EFI_GUID ConfigAccessGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;
  if (results == nullptr) return EFI_INVALID_PARAMETER;
  *results = nullptr;
  exportProgress.clear();
  std::u16string all;
  for (auto &list : lists_) {
    bool forms = std::any_of(list->packages.begin(), list->packages.end(),
                             [](const Package &p) { return p.type == EFI_HII_PACKAGE_FORMS; });
    // A list registered without a driver handle has nobody to ask and is skipped below.
    auto *access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(
        list->driverHandle == nullptr ? nullptr : platform.Find(list->driverHandle, ConfigAccessGuid));
    if (!forms || access == nullptr) continue;
    EFI_STRING progress = reinterpret_cast<EFI_STRING>(&progress);  // must be overwritten
    EFI_STRING one = nullptr;
    EFI_STATUS status = access->ExtractConfig(access, nullptr, &progress, &one);
    // Recorded before the status test, so the progress of a failing driver can be inspected as
    // well.
    exportProgress.push_back(progress);
    // The first failing driver ends the export; strings gathered so far are dropped and *results
    // stays null.
    if (EFI_ERROR(status)) return status;
    if (one == nullptr || !platform.IsPoolBlock(one)) {
      ADD_FAILURE() << "ExtractConfig succeeded without a pool string of results";
      return EFI_DEVICE_ERROR;
    }
    // If the next string starts with GUID=, the separator produces the &GUID= at which ParseConfig
    // ends a section.
    if (!all.empty()) all += u'&';
    all += one;
    platform.Free(one);
  }
  if (all.empty()) return EFI_NOT_FOUND;
  size_t bytes = (all.size() + 1) * sizeof(CHAR16);
  auto *out = static_cast<CHAR16 *>(platform.Allocate(bytes));
  memcpy(out, all.c_str(), bytes);
  *results = out;
  return EFI_SUCCESS;
}

}  // namespace fakes
