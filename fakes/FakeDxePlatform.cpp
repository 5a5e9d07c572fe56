/*
 * Builds boot and runtime service tables whose entries are plain functions that find their state
 * through one global pointer to the newest platform. The constructor sets that pointer, fills the
 * tables, creates the HII and PCD fakes and then installs the protocols. A pool service call
 * passes through Enter, which checks the guard bytes of live blocks, counts and logs the call and
 * decides whether an injected fault replaces the real work. Pool blocks sit between two guard
 * areas and are tracked by address until Free or the destructor releases them.
 */
#include "fakes/FakeDxePlatform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "efi/HiiFontImage.h"
#include "fakes/FakeDxeGraphics.h"
#include "fakes/FakeDxeHii.h"
#include "fakes/FakeDxePcd.h"
#include "fakes/FakeDxeThunks.h"


namespace fakes {

namespace {

// Table entries have C signatures with no context argument, so this pointer is their way to the
// platform. Each platform remembers the previous value and puts it back when destroyed, so nested
// platforms must be destroyed in reverse order of creation.
FakeDxePlatform *gCurrentDxe = nullptr;

constexpr EFI_GUID LoadedImageGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
constexpr EFI_GUID DevicePathUtilitiesGuid = EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID;
constexpr EFI_GUID HiiFontGuid = EFI_HII_FONT_PROTOCOL_GUID;
constexpr EFI_GUID HiiImageGuid = EFI_HII_IMAGE_PROTOCOL_GUID;

// Members no module uses: a distinct thunk per signature, each EFI_UNSUPPORTED.
EFI_STATUS EFIAPI NoAllocatePages(EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN,
                                  EFI_PHYSICAL_ADDRESS *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoFreePages(EFI_PHYSICAL_ADDRESS, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoGetMemoryMap(UINTN *, EFI_MEMORY_DESCRIPTOR *, UINTN *, UINTN *, UINT32 *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoSetTimer(EFI_EVENT, EFI_TIMER_DELAY, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoWaitForEvent(UINTN, EFI_EVENT *, UINTN *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoCheckEvent(EFI_EVENT) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoReinstall(EFI_HANDLE, const EFI_GUID *, void *, void *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoLocateHandle(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, void *, UINTN *,
                                 EFI_HANDLE *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoLocateDevicePath(const EFI_GUID *, EFI_DEVICE_PATH_PROTOCOL **, EFI_HANDLE *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoInstallConfigurationTable(const EFI_GUID *, void *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoLoadImage(BOOLEAN, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL *, void *, UINTN,
                              EFI_HANDLE *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoStartImage(EFI_HANDLE, UINTN *, CHAR16 **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoExit(EFI_HANDLE, EFI_STATUS, UINTN, CHAR16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoUnloadImage(EFI_HANDLE) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoExitBootServices(EFI_HANDLE, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoGetNextMonotonicCount(UINT64 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoStall(UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoSetWatchdogTimer(UINTN, UINT64, UINTN, CHAR16 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoConnectController(EFI_HANDLE, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *,
                                      BOOLEAN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoDisconnectController(EFI_HANDLE, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoOpenProtocol(EFI_HANDLE, const EFI_GUID *, void **, EFI_HANDLE, EFI_HANDLE,
                                 UINT32) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoCloseProtocol(EFI_HANDLE, const EFI_GUID *, EFI_HANDLE, EFI_HANDLE) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoOpenProtocolInformation(EFI_HANDLE, const EFI_GUID *,
                                            EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **, UINTN *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoProtocolsPerHandle(EFI_HANDLE, EFI_GUID ***, UINTN *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE, const EFI_GUID *, void *, UINTN *,
                                       EFI_HANDLE **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoCalculateCrc32(void *, UINTN, UINT32 *) { return EFI_UNSUPPORTED; }
// A void service has no status to return, so an unexpected call is reported as a test failure. The
// stubs above that return a status do not fail the test by themselves.
void EFIAPI NoCopyMem(void *, void *, UINTN) { ADD_FAILURE() << "CopyMem is not used"; }
void EFIAPI NoSetMem(void *, UINTN, UINT8) { ADD_FAILURE() << "SetMem is not used"; }
EFI_STATUS EFIAPI NoCreateEventEx(UINT32, EFI_TPL, EFI_EVENT_NOTIFY, const void *,
                                  const EFI_GUID *, EFI_EVENT *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI NoGetTime(EFI_TIME *, EFI_TIME_CAPABILITIES *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoSetTime(EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoGetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoSetWakeupTime(BOOLEAN, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoSetVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoConvertPointer(UINTN, void **) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoGetNextVariableName(UINTN *, CHAR16 *, EFI_GUID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoGetNextHighMonotonicCount(UINT32 *) { return EFI_UNSUPPORTED; }
void EFIAPI NoResetSystem(EFI_RESET_TYPE, EFI_STATUS, UINTN, void *) {
  ADD_FAILURE() << "ResetSystem is not used";
}
EFI_STATUS EFIAPI NoUpdateCapsule(EFI_CAPSULE_HEADER **, UINTN, EFI_PHYSICAL_ADDRESS) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoQueryCapsuleCapabilities(EFI_CAPSULE_HEADER **, UINTN, UINT64 *,
                                             EFI_RESET_TYPE *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoQueryVariableInfo(UINT32, UINT64 *, UINT64 *, UINT64 *) {
  return EFI_UNSUPPORTED;
}

// The device-path utilities are located by the driver, never called.
UINTN EFIAPI DpSize(const EFI_DEVICE_PATH_PROTOCOL *) {
  ADD_FAILURE() << "device-path utilities are not used";
  return 0;
}

// Gives these slots a callable target, so that a stray call returns an error or fails the test
// where a null pointer would crash it.
void FillUnusedBootServices(EFI_BOOT_SERVICES &t) {
  t.AllocatePages = NoAllocatePages;
  t.FreePages = NoFreePages;
  t.GetMemoryMap = NoGetMemoryMap;
  t.SetTimer = NoSetTimer;
  t.WaitForEvent = NoWaitForEvent;
  t.CheckEvent = NoCheckEvent;
  t.ReinstallProtocolInterface = NoReinstall;
  t.LocateHandle = NoLocateHandle;
  t.LocateDevicePath = NoLocateDevicePath;
  t.InstallConfigurationTable = NoInstallConfigurationTable;
  t.LoadImage = NoLoadImage;
  t.StartImage = NoStartImage;
  t.Exit = NoExit;
  t.UnloadImage = NoUnloadImage;
  t.ExitBootServices = NoExitBootServices;
  t.GetNextMonotonicCount = NoGetNextMonotonicCount;
  t.Stall = NoStall;
  t.SetWatchdogTimer = NoSetWatchdogTimer;
  t.ConnectController = NoConnectController;
  t.DisconnectController = NoDisconnectController;
  t.OpenProtocol = NoOpenProtocol;
  t.CloseProtocol = NoCloseProtocol;
  t.OpenProtocolInformation = NoOpenProtocolInformation;
  t.ProtocolsPerHandle = NoProtocolsPerHandle;
  t.LocateHandleBuffer = NoLocateHandleBuffer;
  t.CalculateCrc32 = NoCalculateCrc32;
  t.CopyMem = NoCopyMem;
  t.SetMem = NoSetMem;
  t.CreateEventEx = NoCreateEventEx;
}

void FillUnusedRuntimeServices(EFI_RUNTIME_SERVICES &t) {
  t.GetTime = NoGetTime;
  t.SetTime = NoSetTime;
  t.GetWakeupTime = NoGetWakeupTime;
  t.SetWakeupTime = NoSetWakeupTime;
  t.SetVirtualAddressMap = NoSetVirtualAddressMap;
  t.ConvertPointer = NoConvertPointer;
  t.GetNextVariableName = NoGetNextVariableName;
  t.GetNextHighMonotonicCount = NoGetNextHighMonotonicCount;
  t.ResetSystem = NoResetSystem;
  t.UpdateCapsule = NoUpdateCapsule;
  t.QueryCapsuleCapabilities = NoQueryCapsuleCapabilities;
  t.QueryVariableInfo = NoQueryVariableInfo;
}

}  // namespace

// The macro turns each enumerator into its own text, so a log message shows the service by name.
// An enumerator missing from this list comes out as "?".
const char *ServiceName(DxeService service) {
#define NAME(s) \
  case DxeService::s: return #s
  switch (service) {
    NAME(RaiseTPL); NAME(RestoreTPL); NAME(AllocatePool); NAME(FreePool); NAME(CreateEvent);
    NAME(SignalEvent); NAME(CloseEvent); NAME(InstallProtocolInterface);
    NAME(UninstallProtocolInterface); NAME(HandleProtocol); NAME(RegisterProtocolNotify);
    NAME(LocateProtocol); NAME(InstallMultipleProtocolInterfaces);
    NAME(UninstallMultipleProtocolInterfaces); NAME(GetVariable); NAME(SetVariable);
    NAME(NewPackageList); NAME(RemovePackageList); NAME(UpdatePackageList);
    NAME(ListPackageLists); NAME(ExportPackageLists); NAME(GetPackageListHandle);
    NAME(NewString); NAME(GetString); NAME(SetString); NAME(GetLanguages); NAME(ExportConfig);
    NAME(BlockToConfig); NAME(ConfigToBlock); NAME(QueryMode); NAME(SetUint8ByToken);
    NAME(SetUint32ByToken);
  }
#undef NAME
  return "?";
}

std::string GuidText(const EFI_GUID &g) {
  // The text takes 36 characters (32 hex digits and 4 dashes) plus the terminator, so 40 bytes are
  // enough. Fields are zero-padded: a Data1 of 0x1 prints as 00000001.
  char text[40];
  snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1,
           g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
           g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

FakeDxePlatform::FakeDxePlatform(const DxePlatformOptions &options)
    : options_(options), previous_(gCurrentDxe) {
  // Set before anything else in the body, so that code reached during setup already finds this
  // platform through Current.
  gCurrentDxe = this;
  bootServices_.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
  bootServices_.Hdr.HeaderSize = sizeof(EFI_BOOT_SERVICES);
  runtimeServices_.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
  runtimeServices_.Hdr.HeaderSize = sizeof(EFI_RUNTIME_SERVICES);
  systemTable_.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
  systemTable_.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
  systemTable_.BootServices = &bootServices_;
  systemTable_.RuntimeServices = &runtimeServices_;
  FillUnusedBootServices(bootServices_);
  FillPoolServices(bootServices_);
  FillEventServices(bootServices_);
  FillProtocolServices(bootServices_);
  FillUnusedRuntimeServices(runtimeServices_);
  FillVariableServices(runtimeServices_);
  // Both fakes must exist before InstallStandardProtocols runs, because it calls through these
  // pointers.
  hii_ = std::make_unique<FakeDxeHii>(*this);
  pcd_ = std::make_unique<FakeDxePcd>(*this);
  InstallStandardProtocols(options);
}

void FakeDxePlatform::InstallStandardProtocols(const DxePlatformOptions &options) {
  loadedImage_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  loadedImage_.SystemTable = &systemTable_;
  loadedImage_.ImageCodeType = EfiBootServicesCode;
  loadedImage_.ImageDataType = EfiBootServicesData;
  Install(&imageHandle_, LoadedImageGuid, &loadedImage_);
  devicePathUtilities_.GetDevicePathSize = DpSize;
  // Kept local because nothing else here is installed on this handle.
  EFI_HANDLE core = nullptr;
  if (options.devicePathUtilities) {
    Install(&core, DevicePathUtilitiesGuid, &devicePathUtilities_);
  }
  // The HII protocols go in first, and the optional font and image protocols below are then added
  // to the same handle.
  hii_->InstallProtocols(&hiiHandle_, options);
  if (options.hiiFont) {
    Install(&hiiHandle_, HiiFontGuid, hiiFont_);
  }
  if (options.hiiImage) {
    Install(&hiiHandle_, HiiImageGuid, hiiImage_);
  }
  if (options.pcd) {
    pcd_->Install();
  }
}

FakeDxePlatform::~FakeDxePlatform() {
  // Has to run while the blocks are still allocated, since it reads their guards. It gives a last
  // chance to report an overrun made after the final service call.
  CheckPoolGuards();
  graphics_.clear();
  // Blocks that were never freed are released here without failing the test. The map key is the
  // address the caller got, so the front guard is subtracted to recover the pointer malloc
  // returned.
  for (auto &block : pool_) {
    free(const_cast<uint8_t *>(static_cast<const uint8_t *>(block.first)) - kPoolGuard);
  }
  gCurrentDxe = previous_;
}

// ADD_FAILURE only records the problem and lets execution go on. With no platform there is nothing
// to return a reference to, so the process is aborted.
FakeDxePlatform &FakeDxePlatform::Current() {
  if (gCurrentDxe == nullptr) {
    ADD_FAILURE() << "no FakeDxePlatform exists";
    abort();
  }
  return *gCurrentDxe;
}

EFI_STATUS FakeDxePlatform::UnloadImage() {
  // Stays null until something stores an unload handler in the loaded image record; until then the
  // image counts as not unloadable.
  if (loadedImage_.Unload == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return loadedImage_.Unload(imageHandle_);
}

// Matches only the exact start address of a live block. A result of 0 can therefore mean an
// unknown pointer, a freed block or a block of zero bytes.
size_t FakeDxePlatform::PoolBytes(const void *block) const {
  auto it = pool_.find(block);
  return it == pool_.end() ? 0 : it->second.size;
}

void *FakeDxePlatform::Allocate(size_t size) {
  // Exact size: the guard (or ASan's redzone) starts at byte `size`.
  size_t total = kPoolGuard + size + kPoolGuard;
  // With no guards and a zero size the total is 0, for which malloc may return null. Asking for
  // one byte keeps that case apart from a real shortage.
  auto *raw = static_cast<uint8_t *>(malloc(total == 0 ? 1 : total));
  if (raw == nullptr) {
    ADD_FAILURE() << "the host has no " << size << " bytes for a pool block";
    abort();
  }
  uint8_t *block = raw + kPoolGuard;
  memset(raw, kGuardFill, kPoolGuard);
  // Filling the block with a pattern keeps a caller from relying on fresh pool memory being zero.
  memset(block, kPoolFill, size);
  memset(block + size, kGuardFill, kPoolGuard);
  // Enter has already logged and counted the call when a block is made for AllocatePool, so the
  // count is that call's number: 3 for the third. If another service was logged last, a fake is
  // allocating for its caller and 0 marks that.
  unsigned call = callLog.empty() || callLog.back() != DxeService::AllocatePool
                      ? 0
                      : Calls(DxeService::AllocatePool);
  pool_[block] = PoolBlock{size, ++poolNumber_, call};
  return block;
}

EFI_STATUS FakeDxePlatform::Free(void *block) {
  auto it = pool_.find(block);
  // Unknown pointers, null and second frees included, are counted and refused but do not fail the
  // test here. Only the decoy does, since freeing it shows that the caller ignored a failed
  // allocation.
  if (it == pool_.end()) {
    invalidFrees++;
    if (decoy_.Is(block)) {
      ADD_FAILURE() << "FreePool of the buffer a failed AllocatePool left behind";
    }
    return EFI_INVALID_PARAMETER;
  }
  // The guards are about to be overwritten, so this is the last moment to detect damage to this
  // block.
  CheckBlock(it->first, it->second);
  uint8_t *raw = static_cast<uint8_t *>(block) - kPoolGuard;
  // Overwrites the data and both guards before release, so that a stale pointer is less likely to
  // find plausible old contents.
  memset(raw, 0xDF, kPoolGuard + it->second.size + kPoolGuard);
  pool_.erase(it);
  free(raw);
  return EFI_SUCCESS;
}

namespace {

}  // namespace

// Both scans return kPoolGuard when the guard is intact, otherwise the index of the first changed
// byte. For a 16-byte block, an after of 0 means byte 16 was written. With a 32-byte guard, a
// before of 28 is reported as byte -4. If both guards are damaged, only the end is named.
void FakeDxePlatform::CheckBlock(const void *block, PoolBlock &record) {
  if (kPoolGuard == 0 || record.reported) return;
  const uint8_t *data = static_cast<const uint8_t *>(block);
  size_t after = FirstNotFill(data + record.size, kPoolGuard, kGuardFill);
  size_t before = FirstNotFill(data - kPoolGuard, kPoolGuard, kGuardFill);
  if (after == kPoolGuard && before == kPoolGuard) return;
  // Enter repeats the check on every service call, so without this flag one overrun would be
  // reported again and again.
  record.reported = true;
  std::string origin = record.allocateCall != 0
                           ? "AllocatePool call " + std::to_string(record.allocateCall)
                           : std::string("made by a fake for its caller");
  ADD_FAILURE() << "pool block " << record.number << " (" << record.size << " bytes at " << block
                << ", " << origin << ") was written "
                << (after < kPoolGuard ? "past its end: byte " + std::to_string(record.size + after)
                                       : "before its start: byte -" +
                                             std::to_string(kPoolGuard - before));
}

void FakeDxePlatform::CheckPoolGuards() {
  for (auto &block : pool_) CheckBlock(block.first, block.second);
  // An intact decoy yields kDecoyBytes, so a smaller result is the offset of a changed byte.
  if (size_t bad = decoy_.FirstWritten(); bad < kDecoyBytes) {
    ADD_FAILURE() << "the buffer a failed AllocatePool left behind was written at byte " << bad;
  }
}

void *FakeDxePlatform::Decoy() { return decoy_.Get(); }

// Failures here leave *buffer untouched. A size of 0 succeeds and still yields a tracked block.
EFI_STATUS FakeDxePlatform::DoAllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  if (buffer == nullptr || type >= EfiMaxMemoryType) {
    return EFI_INVALID_PARAMETER;
  }
  // Exactly 64 MiB is still accepted; one byte more is refused, which keeps an absurd size from
  // reaching malloc and aborting the test.
  if (size > 64u * 1024 * 1024) {
    return EFI_OUT_OF_RESOURCES;
  }
  *buffer = Allocate(size);
  return EFI_SUCCESS;
}

void FakeDxePlatform::FailNth(DxeService service, unsigned n, EFI_STATUS status) {
  // The count is relative to now: after 3 calls, an n of 1 makes call 4 fail. An n of 0 names a
  // call already made and so never fires.
  faults_.insert({service, Fault{Calls(service) + n, false, status}});
}

void FakeDxePlatform::FailFrom(DxeService service, unsigned n, EFI_STATUS status) {
  // Same relative count, but the fault stays in force from that call on until ClearFaults.
  faults_.insert({service, Fault{Calls(service) + n, true, status}});
}

// Call counters are kept, so faults added later still count from the calls made so far.
void FakeDxePlatform::ClearFaults() { faults_.clear(); }

// Includes calls that an injected fault made fail, because Enter counts before it looks for
// faults.
unsigned FakeDxePlatform::Calls(DxeService service) const {
  auto it = calls_.find(service);
  return it == calls_.end() ? 0 : it->second;
}

// Returns true when the service should do its work. Status is written only when the result is
// false, so callers must not read it otherwise.
bool FakeDxePlatform::Enter(DxeService service, EFI_STATUS &status) {
  // Checking at every service entry places an overrun between the previous service call and this
  // one.
  CheckPoolGuards();
  if (callLog.size() >= callBudget) {
    ADD_FAILURE() << "more than " << callBudget << " service calls, the last "
                  << ServiceName(service) << ": a loop that does not end?";
    // A recorded failure alone would not stop a caller that loops while ignoring errors; the
    // exception unwinds out of it. The refused call is neither counted nor logged.
    throw ServiceBudgetExceeded{};
  }
  unsigned call = ++calls_[service];
  callLog.push_back(service);
  auto range = faults_.equal_range(service);
  for (auto it = range.first; it != range.second; ++it) {
    // With n at 4, a single fault matches call 4 only, while an onward fault matches 4, 5, 6 and
    // so on. The first match found supplies the status.
    if (it->second.n == call || (it->second.onward && call >= it->second.n)) {
      status = it->second.status;
      return false;
    }
  }
  return true;
}

namespace {

EFI_STATUS EFIAPI AllocatePoolThunk(EFI_MEMORY_TYPE type, UINTN size, void **buffer) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  // Recorded before Enter, so requests that are made to fail also appear in both lists, which stay
  // in step with each other.
  p.poolRequests.push_back(size);
  p.poolTypes.push_back(type);
  if (!p.Enter(DxeService::AllocatePool, status)) {
    // Leaves a non-null pointer behind on failure, so a caller that tests the buffer and not the
    // status is caught when it writes to or frees the decoy.
    if (p.failureSetsBuffer && buffer != nullptr) *buffer = p.Decoy();
    return status;
  }
  return p.DoAllocatePool(type, size, buffer);
}

EFI_STATUS EFIAPI FreePoolThunk(void *buffer) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  // An injected failure returns before Free, so the block stays live and tracked.
  if (!p.Enter(DxeService::FreePool, status)) return status;
  return p.Free(buffer);
}

}  // namespace

void FillPoolServices(EFI_BOOT_SERVICES &table) {
  table.AllocatePool = AllocatePoolThunk;
  table.FreePool = FreePoolThunk;
}

}  // namespace fakes
