// The HII database, string and configuration routing protocols of the fake
// DXE platform. Package lists are kept parsed: string packages as their
// header and a table of strings by ID, every other package as its bytes; an
// export encodes them again (UCS-2 string blocks, SKIP blocks for gaps).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "efi/HiiConfigRouting.h"
#include "efi/HiiDatabase.h"
#include "efi/HiiString.h"
#include "fakes/FakeDxePlatform.h"

namespace fakes {

class FakeDxeHii {
 public:
  explicit FakeDxeHii(FakeDxePlatform &platform);
  void InstallProtocols(EFI_HANDLE *handle, const DxePlatformOptions &options);

  struct StringPackage {
    std::vector<uint8_t> header;  // HdrSize bytes as registered
    std::string language;
    std::vector<std::optional<std::u16string>> strings;  // index = ID - 1
  };
  struct Package {
    uint8_t type;
    std::vector<uint8_t> bytes;  // every package but strings
    StringPackage text;          // string packages
  };
  struct PackageList {
    EFI_GUID guid;
    EFI_HANDLE driverHandle;
    std::vector<Package> packages;
  };

  std::vector<EFI_HII_HANDLE> Handles() const;
  PackageList *Find(EFI_HII_HANDLE handle) const;
  std::vector<uint8_t> Export(EFI_HII_HANDLE handle) const;
  // The first forms package of the list, header included (empty if none).
  std::vector<uint8_t> FormsPackage(EFI_HII_HANDLE handle) const;
  std::optional<std::u16string> String(EFI_HII_HANDLE handle, EFI_STRING_ID id,
                                       const std::string &language = "en-US") const;
  std::vector<std::string> Languages(EFI_HII_HANDLE handle) const;
  // Adds an empty string package for another language.
  void AddLanguage(EFI_HII_HANDLE handle, const std::string &language);
  unsigned updates = 0;

  EFI_HII_DATABASE_PROTOCOL database{};
  EFI_HII_STRING_PROTOCOL strings{};
  EFI_HII_CONFIG_ROUTING_PROTOCOL routing{};
  FakeDxePlatform &platform;

  // Internal: the protocol thunks.
  EFI_STATUS DoNewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_HANDLE driver,
                              EFI_HII_HANDLE *handle);
  EFI_STATUS DoRemovePackageList(EFI_HII_HANDLE handle);
  EFI_STATUS DoUpdatePackageList(EFI_HII_HANDLE handle, const EFI_HII_PACKAGE_LIST_HEADER *list);
  EFI_STATUS DoListPackageLists(UINT8 type, const EFI_GUID *guid, UINTN *length,
                                EFI_HII_HANDLE *handles);
  EFI_STATUS DoExportPackageLists(EFI_HII_HANDLE handle, UINTN *size,
                                  EFI_HII_PACKAGE_LIST_HEADER *buffer);
  EFI_STATUS DoNewString(EFI_HII_HANDLE handle, EFI_STRING_ID *id, const CHAR8 *language,
                         const CHAR16 *text);
  EFI_STATUS DoGetString(const CHAR8 *language, EFI_HII_HANDLE handle, EFI_STRING_ID id,
                         EFI_STRING text, UINTN *size);
  EFI_STATUS DoSetString(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR8 *language,
                         const CHAR16 *text);
  EFI_STATUS DoGetLanguages(EFI_HII_HANDLE handle, CHAR8 *languages, UINTN *size);
  EFI_STATUS DoBlockToConfig(const CHAR16 *request, const UINT8 *block, UINTN blockSize,
                             EFI_STRING *config, EFI_STRING *progress);
  EFI_STATUS DoConfigToBlock(const CHAR16 *response, UINT8 *block, UINTN *blockSize,
                             EFI_STRING *progress);
  // The routing export: ExtractConfig with a null request on the configuration
  // access protocol of every package list with forms, the results joined by
  // '&' into one pool string. The Progress each driver left is kept.
  EFI_STATUS DoExportConfig(EFI_STRING *results);
  std::vector<const CHAR16 *> exportProgress;

 private:
  StringPackage *Language(PackageList &list, const CHAR8 *language) const;
  std::vector<std::unique_ptr<PackageList>> lists_;
};

// Parses the packages of a list; false on a malformed list.
bool ParsePackageList(const uint8_t *bytes, size_t size, FakeDxeHii::PackageList &out);
std::vector<uint8_t> EncodePackage(const FakeDxeHii::Package &package);

}  // namespace fakes
