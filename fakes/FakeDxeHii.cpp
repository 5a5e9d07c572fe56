/*
 * Keeps a HII database in memory. ParsePackageList turns registered bytes into packages, with
 * strings decoded into slots and other types kept raw, and Export builds the bytes again from the
 * current state. The Do methods carry out the services on lists_, where a handle is the address of
 * a list record. Firmware-style calls arrive through the thunks, which find the instance through
 * the current platform and pass Enter before they reach a Do method. InstallProtocols fills the
 * tables that lead to those thunks.
 */
#include "fakes/FakeDxeHii.h"

#include <algorithm>
#include <cstring>

namespace fakes {

namespace {

constexpr size_t ListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr size_t PackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
// Offset of the language text in a string package. The text ends with a NUL, so even an empty
// language needs a header of 47 bytes.
constexpr size_t StringHeaderLanguage = 46;
constexpr EFI_STATUS InvalidLanguage = 0x80000020u;  // EFI_INVALID_LANGUAGE

// Bytes are combined one by one, so p needs no alignment. The top byte is made unsigned first
// because shifting a value of 80 or more by 24 would run into the sign bit of int.
uint32_t Load32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
uint16_t Load16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t Load24(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16; }

// Stores the low 24 bits, low byte first; the vector must already hold at + 3 bytes.
void Put24(std::vector<uint8_t> &v, size_t at, uint32_t value) {
  v[at] = (uint8_t)value;
  v[at + 1] = (uint8_t)(value >> 8);
  v[at + 2] = (uint8_t)(value >> 16);
}

// Reads a NUL-terminated UCS-2 text that must end before `end`.
bool ReadText(const uint8_t *&p, const uint8_t *end, std::u16string &out) {
  out.clear();
  for (;;) {
    // Checked before each character, so a text without a terminator fails instead of reading past
    // the end. On success p is left behind the NUL, where the next block starts.
    if (p + 2 > end) return false;
    char16_t c = (char16_t)Load16(p);
    p += 2;
    if (c == 0) return true;
    out.push_back(c);
  }
}

// A string's slot index is its ID minus one, so blocks must be taken in order. Skip blocks add
// empty slots to keep later IDs right: a string, a skip of 2 and another string give IDs 1 and 4,
// with 2 and 3 empty. The result is true only when the end block is reached.
bool ParseStringBlocks(const uint8_t *p, const uint8_t *end, FakeDxeHii::StringPackage &out) {
  std::u16string text;
  while (p < end) {
    uint8_t type = *p++;
    switch (type) {
      case EFI_HII_SIBT_END:
        return true;
      case EFI_HII_SIBT_STRING_UCS2:
        if (!ReadText(p, end, text)) return false;
        out.strings.push_back(text);
        break;
      // One block with a 16-bit count followed by that many terminated texts, each taking the next
      // ID.
      case EFI_HII_SIBT_STRINGS_UCS2: {
        if (p + 2 > end) return false;
        uint16_t count = Load16(p);
        p += 2;
        for (uint16_t i = 0; i < count; i++) {
          if (!ReadText(p, end, text)) return false;
          out.strings.push_back(text);
        }
        break;
      }
      case EFI_HII_SIBT_SKIP1:
        if (p + 1 > end) return false;
        // The new slots hold no value, which differs from holding an empty string: looking one up
        // reports that the string is not found.
        out.strings.resize(out.strings.size() + *p++);
        break;
      case EFI_HII_SIBT_SKIP2:
        if (p + 2 > end) return false;
        out.strings.resize(out.strings.size() + Load16(p));
        p += 2;
        break;
      default:
        return false;  // encodings the driver never registers
    }
  }
  return false;  // no end block
}

bool ParseStringPackage(const uint8_t *p, size_t length, FakeDxeHii::StringPackage &out) {
  if (length < StringHeaderLanguage + 1) return false;
  uint32_t hdrSize = Load32(p + 4);
  uint32_t infoOffset = Load32(p + 8);
  // The header must hold at least an empty language and fit in the package, and the string blocks
  // must start between the end of the header and the end of the package.
  if (hdrSize < StringHeaderLanguage + 1 || hdrSize > length || infoOffset < hdrSize ||
      infoOffset > length) {
    return false;
  }
  // The header is kept as it came, so fields this code does not interpret reappear when the
  // package is encoded.
  out.header.assign(p, p + hdrSize);
  const char *language = reinterpret_cast<const char *>(p + StringHeaderLanguage);
  size_t n = strnlen(language, hdrSize - StringHeaderLanguage);
  // strnlen stops at the end of the header; reaching that limit means the language has no
  // terminator.
  if (n == hdrSize - StringHeaderLanguage) return false;
  out.language.assign(language, n);
  return ParseStringBlocks(p + infoOffset, p + length, out);
}

// Writes the package from its decoded state. Each string gets a block of its own, so the bytes can
// differ from those registered, but the IDs and texts are the same.
std::vector<uint8_t> EncodeStrings(const FakeDxeHii::StringPackage &s) {
  std::vector<uint8_t> out = s.header;
  uint32_t hdrSize = (uint32_t)out.size();
  // The blocks now follow the header directly, so the offset at byte 8 is set to the header size,
  // whatever gap the registered package had.
  memcpy(out.data() + 8, &hdrSize, 4);
  for (size_t i = 0; i < s.strings.size();) {
    if (s.strings[i]) {
      out.push_back(EFI_HII_SIBT_STRING_UCS2);
      for (char16_t c : *s.strings[i]) {
        out.push_back((uint8_t)c);
        out.push_back((uint8_t)(c >> 8));
      }
      out.push_back(0);
      out.push_back(0);
      i++;
      continue;
    }
    // A skip block has a one-byte count, so a run of empty slots is cut at 255. A gap of 300
    // becomes skips of 255 and 45.
    size_t run = 0;
    while (i + run < s.strings.size() && !s.strings[i + run] && run < 255) run++;
    out.push_back(EFI_HII_SIBT_SKIP1);
    out.push_back((uint8_t)run);
    i += run;
  }
  out.push_back(EFI_HII_SIBT_END);
  // The total length is known only now; it goes into the first three bytes, with the type in the
  // fourth.
  Put24(out, 0, (uint32_t)out.size());
  out[3] = EFI_HII_PACKAGE_STRINGS;
  return out;
}

}  // namespace

// Reads a list header and then package after package until an end package, which is required.
// Bytes after the end package are ignored. On failure out may already hold some packages, so
// callers must discard it.
bool ParsePackageList(const uint8_t *bytes, size_t size, FakeDxeHii::PackageList &out) {
  if (bytes == nullptr || size < ListHeaderSize) return false;
  memcpy(&out.guid, bytes, sizeof(EFI_GUID));
  uint32_t total = Load32(bytes + 16);
  // The length stated in the header bounds the walk, and it may not exceed what the caller passed.
  if (total < ListHeaderSize || total > size) return false;
  for (size_t offset = ListHeaderSize; offset + PackageHeaderSize <= total;) {
    const uint8_t *p = bytes + offset;
    uint32_t length = Load24(p);
    uint8_t type = p[3];
    // A length below the header size is refused, as a length of 0 would keep the loop at the same
    // offset forever. The second test keeps the package inside the list.
    if (length < PackageHeaderSize || offset + length > total) return false;
    if (type == EFI_HII_PACKAGE_END) return true;
    FakeDxeHii::Package package{type, {}, {}};
    if (type == EFI_HII_PACKAGE_STRINGS) {
      if (!ParseStringPackage(p, length, package.text)) return false;
    } else {
      package.bytes.assign(p, p + length);
    }
    out.packages.push_back(std::move(package));
    offset += length;
  }
  return false;  // no end package
}

// Strings are encoded anew because they may have been changed since registration; other packages
// are stored with their headers and returned unchanged.
std::vector<uint8_t> EncodePackage(const FakeDxeHii::Package &package) {
  return package.type == EFI_HII_PACKAGE_STRINGS ? EncodeStrings(package.text) : package.bytes;
}

FakeDxeHii::FakeDxeHii(FakeDxePlatform &owner) : platform(owner) {}

std::vector<EFI_HII_HANDLE> FakeDxeHii::Handles() const {
  std::vector<EFI_HII_HANDLE> out;
  for (auto &l : lists_) out.push_back(l.get());
  return out;
}

FakeDxeHii::PackageList *FakeDxeHii::Find(EFI_HII_HANDLE handle) const {
  for (auto &l : lists_) {
    // The handle is only compared, never dereferenced, so a null or removed handle simply finds
    // nothing.
    if (l.get() == handle) return l.get();
  }
  return nullptr;
}

// Builds the list in the form that ParsePackageList reads. An unknown handle gives an empty
// vector, whereas a list without packages still gives a header and an end package.
std::vector<uint8_t> FakeDxeHii::Export(EFI_HII_HANDLE handle) const {
  PackageList *list = Find(handle);
  if (list == nullptr) return {};
  std::vector<uint8_t> out(ListHeaderSize);
  memcpy(out.data(), &list->guid, sizeof(EFI_GUID));
  for (auto &package : list->packages) {
    std::vector<uint8_t> bytes = EncodePackage(package);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  // The end package is a bare header of 4 bytes, with the length in the first three.
  out.insert(out.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  uint32_t total = (uint32_t)out.size();
  // The length field follows the 16-byte GUID and can be filled in only once the packages are in
  // place.
  memcpy(out.data() + 16, &total, 4);
  return out;
}

std::vector<uint8_t> FakeDxeHii::FormsPackage(EFI_HII_HANDLE handle) const {
  PackageList *list = Find(handle);
  if (list == nullptr) return {};
  // The first forms package is returned with its header; further ones are not looked at.
  for (auto &package : list->packages) {
    if (package.type == EFI_HII_PACKAGE_FORMS) return package.bytes;
  }
  return {};
}

// The tag must match exactly, so en does not find en-US. The pointer leads into the list's
// packages and must not be kept once that vector changes.
FakeDxeHii::StringPackage *FakeDxeHii::Language(PackageList &list, const CHAR8 *language) const {
  for (auto &package : list.packages) {
    if (package.type == EFI_HII_PACKAGE_STRINGS && package.text.language == language) {
      return &package.text;
    }
  }
  return nullptr;
}

std::optional<std::u16string> FakeDxeHii::String(EFI_HII_HANDLE handle, EFI_STRING_ID id,
                                                 const std::string &language) const {
  PackageList *list = Find(handle);
  // IDs start at 1, and 0 is refused here so that id - 1 below cannot wrap.
  if (list == nullptr || id == 0) return std::nullopt;
  StringPackage *s = Language(*list, language.c_str());
  if (s == nullptr || id > s->strings.size()) return std::nullopt;
  // The slot may be empty, so a reserved ID without text gives the same nullopt as an unknown one.
  return s->strings[id - 1];
}

std::vector<std::string> FakeDxeHii::Languages(EFI_HII_HANDLE handle) const {
  std::vector<std::string> out;
  if (PackageList *list = Find(handle)) {
    for (auto &package : list->packages) {
      if (package.type == EFI_HII_PACKAGE_STRINGS) out.push_back(package.text.language);
    }
  }
  return out;
}

// Adds a string package with a minimal header and no strings. For fr-FR the header takes 46 + 5 +
// 1 = 52 bytes. The next DoNewString brings its slots level with the other languages.
void FakeDxeHii::AddLanguage(EFI_HII_HANDLE handle, const std::string &language) {
  PackageList *list = Find(handle);
  if (list == nullptr) return;
  Package package{EFI_HII_PACKAGE_STRINGS, {}, {}};
  package.text.header.assign(StringHeaderLanguage, 0);
  package.text.header.insert(package.text.header.end(), language.begin(), language.end());
  package.text.header.push_back(0);
  // Only the header size is set here; EncodeStrings fills in the length, the type and the string
  // offset when the package is exported.
  uint32_t hdrSize = (uint32_t)package.text.header.size();
  memcpy(package.text.header.data() + 4, &hdrSize, 4);
  package.text.language = language;
  list->packages.push_back(std::move(package));
}

EFI_STATUS FakeDxeHii::DoNewPackageList(const EFI_HII_PACKAGE_LIST_HEADER *list,
                                        EFI_HANDLE driver, EFI_HII_HANDLE *handle) {
  if (list == nullptr || handle == nullptr) return EFI_INVALID_PARAMETER;
  auto record = std::make_unique<PackageList>();
  // The bound is the list's own PackageLength, so the caller must pass memory readable for that
  // many bytes.
  if (!ParsePackageList(reinterpret_cast<const uint8_t *>(list), list->PackageLength, *record)) {
    return EFI_INVALID_PARAMETER;
  }
  // May be null; DoExportConfig then passes over this list.
  record->driverHandle = driver;
  *handle = record.get();
  // The handle was taken from the record before this move, and the record itself stays where it
  // is.
  lists_.push_back(std::move(record));
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxeHii::DoRemovePackageList(EFI_HII_HANDLE handle) {
  auto it = std::find_if(lists_.begin(), lists_.end(),
                         [&](const std::unique_ptr<PackageList> &l) { return l.get() == handle; });
  if (it == lists_.end()) return EFI_NOT_FOUND;
  // Frees the record, so the handle and the pointers that Find or Language returned for this list
  // are no longer valid.
  lists_.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxeHii::DoUpdatePackageList(EFI_HII_HANDLE handle,
                                           const EFI_HII_PACKAGE_LIST_HEADER *list) {
  if (list == nullptr) return EFI_INVALID_PARAMETER;
  PackageList *existing = Find(handle);
  if (existing == nullptr) return EFI_NOT_FOUND;
  // The update is parsed into a separate list first, so malformed input leaves the existing one as
  // it was.
  PackageList update;
  if (!ParsePackageList(reinterpret_cast<const uint8_t *>(list), list->PackageLength, update)) {
    return EFI_INVALID_PARAMETER;
  }
  // Packages of every type the new list carries replace those of that type.
  std::vector<uint8_t> types;
  for (auto &p : update.packages) types.push_back(p.type);
  auto &packages = existing->packages;
  // Replacement goes by type and not by language. If a list has forms and two string packages, an
  // update with one string package removes both and keeps the forms, so a language missing from
  // the update is gone.
  packages.erase(std::remove_if(packages.begin(), packages.end(),
                                [&](const Package &p) {
                                  return std::find(types.begin(), types.end(), p.type) !=
                                         types.end();
                                }),
                 packages.end());
  // New packages go to the end, which can change the order in the list. The list keeps its handle,
  // its GUID and its driver.
  for (auto &p : update.packages) packages.push_back(std::move(p));
  updates++;
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxeHii::DoListPackageLists(UINT8 type, const EFI_GUID *guid, UINTN *length,
                                          EFI_HII_HANDLE *handles) {
  (void)guid;
  if (length == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HII_HANDLE> found;
  for (auto &l : lists_) {
    // Asking for all types also matches a list that has no packages.
    bool match = type == EFI_HII_PACKAGE_TYPE_ALL;
    for (auto &p : l->packages) match = match || p.type == type;
    if (match) found.push_back(l.get());
  }
  if (found.empty()) return EFI_NOT_FOUND;
  UINTN need = found.size() * sizeof(EFI_HII_HANDLE);
  // The size is tested before handles, so a caller can pass length 0 and a null array to learn the
  // size in bytes.
  if (*length < need) {
    *length = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (handles == nullptr) return EFI_INVALID_PARAMETER;
  memcpy(handles, found.data(), need);
  *length = need;
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxeHii::DoExportPackageLists(EFI_HII_HANDLE handle, UINTN *size,
                                            EFI_HII_PACKAGE_LIST_HEADER *buffer) {
  // A null buffer is allowed with size 0, which is how a caller asks for the size needed.
  if (size == nullptr || (*size != 0 && buffer == nullptr)) return EFI_INVALID_PARAMETER;
  std::vector<uint8_t> bytes;
  // A null handle exports the lists one after another, each complete with its own header and end
  // package.
  if (handle == nullptr) {
    for (auto &l : lists_) {
      std::vector<uint8_t> one = Export(l.get());
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
  } else {
    if (Find(handle) == nullptr) return EFI_NOT_FOUND;
    bytes = Export(handle);
  }
  if (*size < bytes.size()) {
    *size = bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(buffer, bytes.data(), bytes.size());
  *size = bytes.size();
  return EFI_SUCCESS;
}

// Adds a text in one language and reserves its ID in the others. The language must already have a
// package in the list; none is created here.
EFI_STATUS FakeDxeHii::DoNewString(EFI_HII_HANDLE handle, EFI_STRING_ID *id,
                                   const CHAR8 *language, const CHAR16 *text) {
  if (id == nullptr || language == nullptr || text == nullptr) return EFI_INVALID_PARAMETER;
  PackageList *list = Find(handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  StringPackage *target = Language(*list, language);
  if (target == nullptr) return EFI_NOT_FOUND;
  // The new ID is reserved in every language of the list.
  size_t count = 0;
  for (auto &p : list->packages) {
    if (p.type == EFI_HII_PACKAGE_STRINGS) count = std::max(count, p.text.strings.size());
  }
  // IDs have 16 bits and start at 1, so a count of FFFE still yields the last ID, FFFF.
  if (count >= 0xFFFF) return EFI_OUT_OF_RESOURCES;
  for (auto &p : list->packages) {
    // Brings the languages to the same length. With 5 strings in one and 3 in another both grow to
    // 6, the new ID is 6, and the second has empty slots for 4 to 6. The packages themselves do
    // not move, so target stays valid.
    if (p.type == EFI_HII_PACKAGE_STRINGS) p.text.strings.resize(count + 1);
  }
  target->strings[count] = std::u16string(text);
  *id = (EFI_STRING_ID)(count + 1);
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxeHii::DoGetString(const CHAR8 *language, EFI_HII_HANDLE handle, EFI_STRING_ID id,
                                   EFI_STRING text, UINTN *size) {
  if (language == nullptr || id == 0 || size == nullptr || (*size != 0 && text == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  PackageList *list = Find(handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  StringPackage *s = Language(*list, language);
  // The language is checked before the ID, so this status says nothing about whether the string
  // exists in another language.
  if (s == nullptr) return InvalidLanguage;
  if (id > s->strings.size() || !s->strings[id - 1]) return EFI_NOT_FOUND;
  const std::u16string &value = *s->strings[id - 1];
  // Sizes are in bytes and include the NUL: a text of 3 characters needs 8.
  UINTN need = (value.size() + 1) * sizeof(CHAR16);
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(text, value.c_str(), need);
  *size = need;
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxeHii::DoSetString(EFI_HII_HANDLE handle, EFI_STRING_ID id, const CHAR8 *language,
                                   const CHAR16 *text) {
  if (language == nullptr || text == nullptr) return EFI_INVALID_PARAMETER;
  PackageList *list = Find(handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  StringPackage *s = Language(*list, language);
  // An ID must have a slot, but the slot may be empty. That is how a translation is added after
  // DoNewString reserved the ID; new IDs are not created here.
  if (s == nullptr || id == 0 || id > s->strings.size()) return EFI_NOT_FOUND;
  s->strings[id - 1] = std::u16string(text);
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxeHii::DoGetLanguages(EFI_HII_HANDLE handle, CHAR8 *languages, UINTN *size) {
  if (size == nullptr || (*size != 0 && languages == nullptr)) return EFI_INVALID_PARAMETER;
  PackageList *list = Find(handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  std::string joined;
  for (auto &language : Languages(handle)) {
    // The separator goes between tags only: en-US and fr-FR give en-US;fr-FR, which needs 12 bytes
    // with the NUL. Without string packages the result is an empty text of 1 byte.
    if (!joined.empty()) joined += ';';
    joined += language;
  }
  UINTN need = joined.size() + 1;
  if (*size < need) {
    *size = need;
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(languages, joined.c_str(), need);
  *size = need;
  return EFI_SUCCESS;
}

namespace {

using S = DxeService;

// Announces the call to the platform through Enter and fetches the database. When proceed comes
// back false, the caller must return status and leave the database alone.
FakeDxeHii &HiiOf(S service, EFI_STATUS &status, bool &proceed) {
  auto &p = FakeDxePlatform::Current();
  proceed = p.Enter(service, status);
  return p.Hii();
}

// Declares status, proceed and hii in the calling function and may return from it, so it can be
// used once per scope and must come before any work. The last statement has no semicolon; the
// place of use supplies it.
#define HII_ENTER(service)               \
  EFI_STATUS status;                     \
  bool proceed;                          \
  FakeDxeHii &hii = HiiOf(service, status, proceed); \
  if (!proceed) return status

// The protocol pointer is ignored in these thunks, since the instance comes from the current
// platform. Tests must therefore have that platform in place while the protocol is called.
EFI_STATUS EFIAPI NewPackageListThunk(const EFI_HII_DATABASE_PROTOCOL *, 
                                      const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_HANDLE driver,
                                      EFI_HII_HANDLE *handle) {
  HII_ENTER(S::NewPackageList);
  return hii.DoNewPackageList(list, driver, handle);
}
EFI_STATUS EFIAPI RemovePackageListThunk(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE handle) {
  HII_ENTER(S::RemovePackageList);
  return hii.DoRemovePackageList(handle);
}
EFI_STATUS EFIAPI UpdatePackageListThunk(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE handle,
                                         const EFI_HII_PACKAGE_LIST_HEADER *list) {
  HII_ENTER(S::UpdatePackageList);
  return hii.DoUpdatePackageList(handle, list);
}
EFI_STATUS EFIAPI ListPackageListsThunk(const EFI_HII_DATABASE_PROTOCOL *, UINT8 type,
                                        const EFI_GUID *guid, UINTN *length,
                                        EFI_HII_HANDLE *handles) {
  HII_ENTER(S::ListPackageLists);
  return hii.DoListPackageLists(type, guid, length, handles);
}
EFI_STATUS EFIAPI ExportPackageListsThunk(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE handle,
                                          UINTN *size, EFI_HII_PACKAGE_LIST_HEADER *buffer) {
  HII_ENTER(S::ExportPackageLists);
  return hii.DoExportPackageLists(handle, size, buffer);
}
// This and the other functions with the No prefix answer without Enter, so the platform does not
// learn of the call.
EFI_STATUS EFIAPI NoRegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *, UINT8,
                                          const EFI_GUID *, EFI_HII_DATABASE_NOTIFY,
                                          EFI_HII_DATABASE_NOTIFY_TYPE, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoUnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoFindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL *, UINT16 *, EFI_GUID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoGetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *, const EFI_GUID *,
                                      UINT16 *, EFI_HII_KEYBOARD_LAYOUT *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoSetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *, const EFI_GUID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetPackageListHandleThunk(const EFI_HII_DATABASE_PROTOCOL *,
                                            EFI_HII_HANDLE handle, EFI_HANDLE *driver) {
  HII_ENTER(S::GetPackageListHandle);
  if (driver == nullptr) return EFI_INVALID_PARAMETER;
  FakeDxeHii::PackageList *list = hii.Find(handle);
  // An unknown handle is an invalid parameter for this service, unlike the Do methods that answer
  // EFI_NOT_FOUND.
  if (list == nullptr) return EFI_INVALID_PARAMETER;
  *driver = list->driverHandle;
  return EFI_SUCCESS;
}

// The unnamed language name and font arguments are dropped, so nothing of them can be read back.
EFI_STATUS EFIAPI NewStringThunk(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE handle,
                                 EFI_STRING_ID *id, const CHAR8 *language, const CHAR16 *,
                                 const CHAR16 *text, const EFI_FONT_INFO *) {
  HII_ENTER(S::NewString);
  return hii.DoNewString(handle, id, language, text);
}
// The font information output is not written, so a caller must not rely on it after success.
EFI_STATUS EFIAPI GetStringThunk(const EFI_HII_STRING_PROTOCOL *, const CHAR8 *language,
                                 EFI_HII_HANDLE handle, EFI_STRING_ID id, EFI_STRING text,
                                 UINTN *size, EFI_FONT_INFO **) {
  HII_ENTER(S::GetString);
  return hii.DoGetString(language, handle, id, text, size);
}
EFI_STATUS EFIAPI SetStringThunk(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE handle,
                                 EFI_STRING_ID id, const CHAR8 *language, const CHAR16 *text,
                                 const EFI_FONT_INFO *) {
  HII_ENTER(S::SetString);
  return hii.DoSetString(handle, id, language, text);
}
EFI_STATUS EFIAPI GetLanguagesThunk(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE handle,
                                    CHAR8 *languages, UINTN *size) {
  HII_ENTER(S::GetLanguages);
  return hii.DoGetLanguages(handle, languages, size);
}
EFI_STATUS EFIAPI NoGetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *, EFI_HII_HANDLE,
                                          const CHAR8 *, CHAR8 *, UINTN *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI NoExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *,
                                  EFI_STRING *, EFI_STRING *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI ExportConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, EFI_STRING *results) {
  HII_ENTER(S::ExportConfig);
  return hii.DoExportConfig(results);
}
EFI_STATUS EFIAPI NoRouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *,
                                EFI_STRING *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI BlockToConfigThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *,
                                     const CHAR16 *request, const UINT8 *block, UINTN blockSize,
                                     EFI_STRING *config, EFI_STRING *progress) {
  HII_ENTER(S::BlockToConfig);
  return hii.DoBlockToConfig(request, block, blockSize, config, progress);
}
EFI_STATUS EFIAPI ConfigToBlockThunk(const EFI_HII_CONFIG_ROUTING_PROTOCOL *,
                                     const CHAR16 *response, UINT8 *block, UINTN *blockSize,
                                     EFI_STRING *progress) {
  HII_ENTER(S::ConfigToBlock);
  return hii.DoConfigToBlock(response, block, blockSize, progress);
}
EFI_STATUS EFIAPI NoGetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *,
                                 const EFI_GUID *, const CHAR16 *,
                                 const EFI_DEVICE_PATH_PROTOCOL *, const UINT16 *, EFI_STRING *) {
  return EFI_UNSUPPORTED;
}

}  // namespace

// Fills the three protocol tables and installs those the options select, all through the same
// handle pointer. The tables are members of this object, so it must live as long as the platform
// hands them out.
void FakeDxeHii::InstallProtocols(EFI_HANDLE *handle, const DxePlatformOptions &options) {
  // The entries are assigned by position, so their order must follow the members of the protocol
  // structures. Swapping two functions of the same type would still compile.
  database = {NewPackageListThunk,    RemovePackageListThunk,  UpdatePackageListThunk,
              ListPackageListsThunk,  ExportPackageListsThunk, NoRegisterPackageNotify,
              NoUnregisterPackageNotify, NoFindKeyboardLayouts, NoGetKeyboardLayout,
              NoSetKeyboardLayout,    GetPackageListHandleThunk};
  strings = {NewStringThunk, GetStringThunk, SetStringThunk, GetLanguagesThunk,
             NoGetSecondaryLanguages};
  routing = {NoExtractConfig, ExportConfigThunk, NoRouteConfig, BlockToConfigThunk,
             ConfigToBlockThunk, NoGetAltConfig};
  static constexpr EFI_GUID StringGuid = EFI_HII_STRING_PROTOCOL_GUID;
  static constexpr EFI_GUID DatabaseGuid = EFI_HII_DATABASE_PROTOCOL_GUID;
  static constexpr EFI_GUID RoutingGuid = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;
  if (options.hiiString) platform.Install(handle, StringGuid, &strings);
  if (options.hiiDatabase) platform.Install(handle, DatabaseGuid, &database);
  if (options.hiiRouting) platform.Install(handle, RoutingGuid, &routing);
}

}  // namespace fakes
