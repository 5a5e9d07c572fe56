// The handle and protocol database: interfaces in installation order,
// all-or-nothing multiple install and uninstall, and registration keys that
// hand out each instance once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fakes/FakeDxePlatform.h"
#include "fakes/FakeDxeThunks.h"

namespace fakes {

using Pairs = std::vector<std::pair<const EFI_GUID *, void *>>;

EFI_HANDLE FakeDxePlatform::NewHandle() {
  // The size is read before the append, so ids start at 1. Each record sits behind its own
  // unique_ptr, so the address handed out as the handle stays valid when the vector grows.
  handles_.push_back(std::make_unique<HandleRecord>(HandleRecord{(unsigned)handles_.size() + 1}));
  return handles_.back().get();
}

// Compares addresses only and never dereferences the argument, so a stale or made-up handle can be
// tested. Callers rely on this before they treat a handle as a HandleRecord.
bool FakeDxePlatform::HandleExists(EFI_HANDLE handle) const {
  for (auto &h : handles_) {
    if (h.get() == handle) return true;
  }
  return false;
}

// Null comes back both for an absent protocol and for one installed with a null interface pointer;
// DoHandleProtocol tells the two apart by its status.
void *FakeDxePlatform::Find(EFI_HANDLE handle, const EFI_GUID &guid) const {
  for (auto &i : interfaces_) {
    if (i.handle == handle && SameGuid(i.guid, guid)) return i.interface;
  }
  return nullptr;
}

size_t FakeDxePlatform::InstanceCount(const EFI_GUID &guid) const {
  return std::count_if(interfaces_.begin(), interfaces_.end(),
                       [&](const Interface &i) { return SameGuid(i.guid, guid); });
}

std::vector<std::pair<EFI_GUID, void *>> FakeDxePlatform::ProtocolsOn(EFI_HANDLE handle) const {
  std::vector<std::pair<EFI_GUID, void *>> out;
  for (auto &i : interfaces_) {
    if (i.handle == handle) out.push_back({i.guid, i.interface});
  }
  return out;
}

// Calls the database directly instead of going through a thunk, so the install is not counted,
// cannot hit an injected fault and is not logged in multipleCalls. Arrivals are still signalled.
EFI_STATUS FakeDxePlatform::Install(EFI_HANDLE *handle, const EFI_GUID &guid, void *interface) {
  EFI_STATUS status = DoInstallMultiple(handle, {{&guid, interface}});
  return status;
}

EFI_STATUS FakeDxePlatform::Uninstall(EFI_HANDLE handle, const EFI_GUID &guid, void *interface) {
  return DoUninstallMultiple(handle, {{&guid, interface}});
}

EFI_STATUS FakeDxePlatform::DoInstallMultiple(EFI_HANDLE *handle, const Pairs &pairs) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  // A null *handle asks for a new handle; any other value must come from NewHandle.
  if (*handle != nullptr && !HandleExists(*handle)) return EFI_INVALID_PARAMETER;
  // Check everything first: either all interfaces go in or none.
  for (size_t a = 0; a < pairs.size(); a++) {
    if (pairs[a].first == nullptr) return EFI_INVALID_PARAMETER;
    if (*handle != nullptr && Find(*handle, *pairs[a].first) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Compares each GUID with the earlier ones in the same call: for A, B, A the check fails at a
    // = 2, b = 0.
    for (size_t b = 0; b < a; b++) {
      if (SameGuid(*pairs[a].first, *pairs[b].first)) return EFI_INVALID_PARAMETER;
    }
  }
  // The handle is made only once every check has passed, so a refused install leaves *handle null
  // and adds no handle. An empty pair list with a null *handle still makes one and succeeds.
  if (*handle == nullptr) *handle = NewHandle();
  HandleRecord *record = static_cast<HandleRecord *>(*handle);
  for (auto &pair : pairs) {
    // The serial identifies this installation, not the pointer. Installing the same interface
    // again gets a new serial, so registrations treat it as a new instance.
    interfaces_.push_back(Interface{record, *pair.first, pair.second, nextSerial_++});
  }
  // Arrivals are signalled in a second loop, after all the pairs are stored, so a notification
  // that runs from here finds the whole set and not just the first few.
  for (auto &pair : pairs) {
    SignalArrival(*pair.first);
  }
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxePlatform::DoUninstallMultiple(EFI_HANDLE handle, const Pairs &pairs) {
  if (!HandleExists(handle)) return EFI_INVALID_PARAMETER;
  // This pass only checks. If the first pair matches and the second does not, the call returns
  // here with the first still installed. Handle, GUID and interface pointer must all match.
  for (auto &pair : pairs) {
    if (pair.first == nullptr) return EFI_INVALID_PARAMETER;
    auto it = std::find_if(interfaces_.begin(), interfaces_.end(), [&](const Interface &i) {
      return i.handle == handle && SameGuid(i.guid, *pair.first) && i.interface == pair.second;
    });
    if (it == interfaces_.end()) return EFI_INVALID_PARAMETER;  // nothing removed
  }
  // Looks each entry up again because an erase shifts the vector and invalidates iterators found
  // in the first pass.
  for (auto &pair : pairs) {
    interfaces_.erase(std::find_if(interfaces_.begin(), interfaces_.end(), [&](const Interface &i) {
      return i.handle == handle && SameGuid(i.guid, *pair.first) && i.interface == pair.second;
    }));
  }
  return EFI_SUCCESS;
}

// The output is cleared before the lookup. An unknown handle gives EFI_INVALID_PARAMETER, while a
// known handle without the protocol gives EFI_UNSUPPORTED.
EFI_STATUS FakeDxePlatform::DoHandleProtocol(EFI_HANDLE handle, const EFI_GUID *guid,
                                             void **interface) {
  if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (!HandleExists(handle)) return EFI_INVALID_PARAMETER;
  for (auto &i : interfaces_) {
    if (i.handle == handle && SameGuid(i.guid, *guid)) {
      *interface = i.interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

EFI_STATUS FakeDxePlatform::DoRegisterProtocolNotify(const EFI_GUID *guid, EFI_EVENT event,
                                                     void **registration) {
  if (guid == nullptr || registration == nullptr || !EventExists(event)) {
    return EFI_INVALID_PARAMETER;
  }
  auto record = std::make_unique<Registration>();
  record->guid = *guid;
  record->event = event;
  // Marks the present instances as already handed out. With serials 3 and 5 installed, the set
  // starts as {3, 5}, and a lookup with the key finds nothing until another instance arrives.
  if (!options_.registrationSeesExisting) {
    for (auto &i : interfaces_) {
      if (SameGuid(i.guid, *guid)) record->returned.insert(i.serial);
    }
  }
  // The record's own address is the key. It is taken before the move, which empties the local
  // pointer but leaves the record where it is.
  void *key = record.get();
  registrations_[key] = std::move(record);
  *registration = key;
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxePlatform::DoLocateProtocol(const EFI_GUID *guid, void *registration,
                                             void **interface) {
  if (guid == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  // Without a registration key, each call returns the earliest installed instance still present.
  // With a key, the set of returned serials makes successive calls step through the instances.
  Registration *key = nullptr;
  if (registration != nullptr) {
    auto it = registrations_.find(registration);
    if (it == registrations_.end()) return EFI_NOT_FOUND;
    key = it->second.get();
  }
  for (auto &i : interfaces_) {
    if (!SameGuid(i.guid, *guid)) continue;
    if (key != nullptr) {
      // With matching serials 1 and 4 and a fresh key that has neither marked, the first call
      // returns 1, the second 4 and the third EFI_NOT_FOUND.
      if (key->returned.count(i.serial) != 0) continue;
      key->returned.insert(i.serial);
    }
    *interface = i.interface;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

namespace {

// Reads GUID and interface in turn up to a null GUID. No interface follows that terminator, so the
// loop must stop before the second VA_ARG.
Pairs CollectPairs(VA_LIST args) {
  Pairs pairs;
  for (;;) {
    const EFI_GUID *guid = VA_ARG(args, const EFI_GUID *);
    if (guid == nullptr) break;
    void *interface = VA_ARG(args, void *);
    pairs.push_back({guid, interface});
  }
  return pairs;
}

EFI_STATUS EFIAPI InstallProtocolInterfaceThunk(EFI_HANDLE *handle, const EFI_GUID *guid,
                                                EFI_INTERFACE_TYPE type, void *interface) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  // Enter runs before the argument checks, so a call with bad arguments is counted too, and an
  // injected fault wins over them.
  if (!p.Enter(DxeService::InstallProtocolInterface, status)) return status;
  if (type != EFI_NATIVE_INTERFACE || guid == nullptr) return EFI_INVALID_PARAMETER;
  return p.DoInstallMultiple(handle, {{guid, interface}});
}
EFI_STATUS EFIAPI UninstallProtocolInterfaceThunk(EFI_HANDLE handle, const EFI_GUID *guid,
                                                  void *interface) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  if (!p.Enter(DxeService::UninstallProtocolInterface, status)) return status;
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  EFI_STATUS result = p.DoUninstallMultiple(handle, {{guid, interface}});
  // DoUninstallMultiple reports an unknown handle or an unmatched interface as
  // EFI_INVALID_PARAMETER; this service reports both as EFI_NOT_FOUND. A null GUID has already
  // returned above and keeps its own status.
  return result == EFI_INVALID_PARAMETER ? EFI_NOT_FOUND : result;
}
EFI_STATUS EFIAPI HandleProtocolThunk(EFI_HANDLE handle, const EFI_GUID *guid, void **interface) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  if (!p.Enter(DxeService::HandleProtocol, status)) return status;
  return p.DoHandleProtocol(handle, guid, interface);
}
EFI_STATUS EFIAPI RegisterProtocolNotifyThunk(const EFI_GUID *guid, EFI_EVENT event,
                                              void **registration) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  if (!p.Enter(DxeService::RegisterProtocolNotify, status)) return status;
  return p.DoRegisterProtocolNotify(guid, event, registration);
}
EFI_STATUS EFIAPI LocateProtocolThunk(const EFI_GUID *guid, void *registration, void **interface) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  if (p.Enter(DxeService::LocateProtocol, status)) {
    status = p.DoLocateProtocol(guid, registration, interface);
  }
  // Logged on every path, injected faults included. A null GUID is recorded as all zeros.
  p.locateCalls.push_back({guid ? *guid : EFI_GUID{}, registration, status});
  return status;
}

// Copies the GUIDs by value, so the log does not depend on the caller's GUID storage after the
// call.
FakeDxePlatform::GuidPairs Copy(const Pairs &pairs) {
  FakeDxePlatform::GuidPairs out;
  for (auto &pair : pairs) out.push_back({pair.first ? *pair.first : EFI_GUID{}, pair.second});
  return out;
}
EFI_STATUS EFIAPI InstallMultipleThunk(EFI_HANDLE *handle, ...) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  if (!p.Enter(DxeService::InstallMultipleProtocolInterfaces, status)) {
    // On an injected fault the variable arguments are not read, so the entry has an empty pair
    // list.
    p.multipleCalls.push_back({true, handle != nullptr ? *handle : nullptr, {}, status});
    return status;
  }
  VA_LIST args;
  VA_START(args, handle);
  Pairs pairs = CollectPairs(args);
  VA_END(args);
  // Saved before the install, which replaces a null *handle with the new one; the log must show
  // what the caller passed.
  EFI_HANDLE passed = handle != nullptr ? *handle : nullptr;
  status = p.DoInstallMultiple(handle, pairs);
  p.multipleCalls.push_back({true, passed, Copy(pairs), status});
  return status;
}
EFI_STATUS EFIAPI UninstallMultipleThunk(EFI_HANDLE handle, ...) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  // The result is kept instead of returning at once, so the arguments are collected and the log
  // names the pairs even when the call is made to fail.
  bool proceed = p.Enter(DxeService::UninstallMultipleProtocolInterfaces, status);
  VA_LIST args;
  VA_START(args, handle);
  Pairs pairs = CollectPairs(args);
  VA_END(args);
  if (proceed) status = p.DoUninstallMultiple(handle, pairs);
  p.multipleCalls.push_back({false, handle, Copy(pairs), status});
  return status;
}

}  // namespace

// The table members are plain functions with no context argument, so each thunk finds its platform
// through Current().
void FillProtocolServices(EFI_BOOT_SERVICES &table) {
  table.InstallProtocolInterface = InstallProtocolInterfaceThunk;
  table.UninstallProtocolInterface = UninstallProtocolInterfaceThunk;
  table.HandleProtocol = HandleProtocolThunk;
  table.RegisterProtocolNotify = RegisterProtocolNotifyThunk;
  table.LocateProtocol = LocateProtocolThunk;
  table.InstallMultipleProtocolInterfaces = InstallMultipleThunk;
  table.UninstallMultipleProtocolInterfaces = UninstallMultipleThunk;
}

}  // namespace fakes
