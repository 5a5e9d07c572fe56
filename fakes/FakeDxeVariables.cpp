// Runtime variables with attributes and the size protocol of GetVariable.
#include <cstring>

#include "efi/RuntimeServices.h"
#include "fakes/FakeDxePlatform.h"
#include "fakes/FakeDxeThunks.h"

namespace fakes {

namespace {

// Uses the raw bytes of the GUID as a map key, which gives it an ordering. The explicit length
// keeps zero bytes from ending the string early.
std::string GuidKey(const EFI_GUID &guid) {
  return std::string(reinterpret_cast<const char *>(&guid), sizeof guid);
}

// Copies up to the terminator; a null or empty name is refused, which both Do functions turn into
// EFI_INVALID_PARAMETER.
bool NameFrom(const CHAR16 *name, std::u16string &out) {
  if (name == nullptr) return false;
  out = name;
  return !out.empty();
}

// DoSetVariable answers EFI_UNSUPPORTED to any attribute bit outside this set.
constexpr uint32_t KnownAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                     EFI_VARIABLE_RUNTIME_ACCESS;

}  // namespace

// Stores directly, without the checks of DoSetVariable and without a log entry. A test can
// therefore replace a variable under different attributes or store one with no data.
void FakeDxePlatform::PutVariable(const std::u16string &name, const EFI_GUID &guid,
                                  uint32_t attributes, const std::vector<uint8_t> &data) {
  variables_[{name, GuidKey(guid)}] = Variable{attributes, data};
}

std::optional<FakeDxePlatform::Variable> FakeDxePlatform::FindVariable(
    const std::u16string &name, const EFI_GUID &guid) const {
  auto it = variables_.find({name, GuidKey(guid)});
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

EFI_STATUS FakeDxePlatform::DoGetVariable(const CHAR16 *name, const EFI_GUID *guid,
                                          UINT32 *attributes, UINTN *size, void *data) {
  std::u16string key;
  if (!NameFrom(name, key) || guid == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;
  auto it = variables_.find({key, GuidKey(*guid)});
  if (it == variables_.end()) return EFI_NOT_FOUND;
  const Variable &v = it->second;
  // For a 12-byte variable and *size 4, *size becomes 12 and neither data nor attributes is
  // written. This test precedes the null check on data, so a size query may pass a null buffer
  // with size 0.
  if (*size < v.data.size()) {
    *size = v.data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (data == nullptr) return EFI_INVALID_PARAMETER;
  memcpy(data, v.data.data(), v.data.size());
  *size = v.data.size();
  if (attributes != nullptr) *attributes = v.attributes;
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxePlatform::DoSetVariable(const CHAR16 *name, const EFI_GUID *guid,
                                          UINT32 attributes, UINTN size, const void *data) {
  std::u16string key;
  if (!NameFrom(name, key) || guid == nullptr) return EFI_INVALID_PARAMETER;
  if ((attributes & ~KnownAttributes) != 0) return EFI_UNSUPPORTED;
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 &&
      (attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (size != 0 && data == nullptr) return EFI_INVALID_PARAMETER;
  auto it = variables_.find({key, GuidKey(*guid)});
  // Either a zero size or zero attributes deletes. This comes before the comparison with the
  // stored attributes, so a delete need not repeat them.
  if (size == 0 || attributes == 0) {
    if (it == variables_.end()) return EFI_NOT_FOUND;
    variables_.erase(it);
    return EFI_SUCCESS;
  }
  if (it != variables_.end() && it->second.attributes != attributes) {
    return EFI_INVALID_PARAMETER;  // attributes of an existing variable do not change
  }
  const uint8_t *bytes = static_cast<const uint8_t *>(data);
  // Replaces the whole value; nothing of a longer old value remains.
  variables_[{key, GuidKey(*guid)}] = Variable{attributes, {bytes, bytes + size}};
  return EFI_SUCCESS;
}

namespace {

EFI_STATUS EFIAPI GetVariableThunk(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes,
                                   UINTN *size, void *data) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  bool proceed = p.Enter(DxeService::GetVariable, status);
  // Runs after Enter, so the number includes this call, and before the lookup, so a change made by
  // the hook is what DoGetVariable sees. It runs for calls with an injected fault too.
  if (p.beforeGetVariable) p.beforeGetVariable(p.Calls(DxeService::GetVariable));
  // Built before the read because DoGetVariable overwrites *size; sizeIn must keep the caller's
  // value, and sizeOut is filled in afterwards.
  FakeDxePlatform::GetVariableCall call{name ? name : u"", guid ? *guid : EFI_GUID{},
                                        attributes != nullptr, size ? *size : 0,
                                        data != nullptr, status, 0};
  if (proceed) status = p.DoGetVariable(name, guid, attributes, size, data);
  call.status = status;
  call.sizeOut = size ? *size : 0;
  p.getVariableCalls.push_back(call);
  return status;
}

EFI_STATUS EFIAPI SetVariableThunk(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes,
                                   UINTN size, const void *data) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  FakeDxePlatform::SetVariableCall call{name ? name : u"", guid ? *guid : EFI_GUID{},
                                        attributes, {}, EFI_SUCCESS};
  // The data is copied before Enter, so the log holds what the caller tried to write even when the
  // call fails.
  if (data != nullptr) {
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    call.data.assign(bytes, bytes + size);
  }
  if (p.Enter(DxeService::SetVariable, status)) {
    status = p.DoSetVariable(name, guid, attributes, size, data);
  }
  call.status = status;
  p.setVariableCalls.push_back(call);
  return status;
}

}  // namespace

void FillVariableServices(EFI_RUNTIME_SERVICES &table) {
  table.GetVariable = GetVariableThunk;
  table.SetVariable = SetVariableThunk;
}

}  // namespace fakes
