// A DXE platform for host tests: the system table with boot and runtime
// services in the UEFI member order (members no module uses return
// EFI_UNSUPPORTED), pool with accounting, a handle and protocol database,
// events with TPL and protocol-arrival notification, runtime variables, the
// image's loaded-image protocol, and fault injection of every service. The HII
// services, graphics devices, the PCD service and the form browser model live
// in the FakeDxe*.h files beside this one and are reached from here.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "efi/DevicePath.h"
#include "efi/LoadedImage.h"
#include "efi/SystemTable.h"
#include "fakes/GuardBytes.h"


namespace fakes {

class FakeDxeHii;
class FakeDxePcd;
class FakeGraphicsDevice;

enum class DxeService {
  // boot services
  RaiseTPL, RestoreTPL, AllocatePool, FreePool, CreateEvent, SignalEvent, CloseEvent,
  InstallProtocolInterface, UninstallProtocolInterface, HandleProtocol, RegisterProtocolNotify,
  LocateProtocol, InstallMultipleProtocolInterfaces, UninstallMultipleProtocolInterfaces,
  // runtime services
  GetVariable, SetVariable,
  // HII database
  NewPackageList, RemovePackageList, UpdatePackageList, ListPackageLists, ExportPackageLists,
  GetPackageListHandle,
  // HII string
  NewString, GetString, SetString, GetLanguages,
  // HII configuration routing
  ExportConfig, BlockToConfig, ConfigToBlock,
  // graphics output
  QueryMode,
  // PCD service
  SetUint8ByToken, SetUint32ByToken,
};

const char *ServiceName(DxeService service);

struct ServiceBudgetExceeded {};

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b);
std::string GuidText(const EFI_GUID &guid);

struct DxePlatformOptions {
  bool devicePathUtilities = true;
  bool hiiString = true;
  bool hiiDatabase = true;
  bool hiiRouting = true;
  bool hiiFont = false;
  bool hiiImage = false;
  bool pcd = true;
  // LocateProtocol with a fresh registration key also returns the instances
  // that existed when the key was registered.
  bool registrationSeesExisting = true;
};

class FakeDxePlatform {
 public:
  explicit FakeDxePlatform(const DxePlatformOptions &options = {});
  ~FakeDxePlatform();
  FakeDxePlatform(const FakeDxePlatform &) = delete;
  FakeDxePlatform &operator=(const FakeDxePlatform &) = delete;
  static FakeDxePlatform &Current();

  EFI_SYSTEM_TABLE *SystemTable() { return &systemTable_; }
  EFI_BOOT_SERVICES &BootServices() { return bootServices_; }
  EFI_RUNTIME_SERVICES &RuntimeServices() { return runtimeServices_; }
  EFI_HANDLE ImageHandle() const { return imageHandle_; }
  EFI_LOADED_IMAGE_PROTOCOL &LoadedImage() { return loadedImage_; }
  // Calls the Unload member of the image, as the firmware does on unload.
  EFI_STATUS UnloadImage();

  FakeDxeHii &Hii() { return *hii_; }
  FakeDxePcd &Pcd() { return *pcd_; }

  // Pool. Each block is exactly the size asked, filled with 0xAF so
  // uninitialised use shows, between guard bytes (plain build) or inside
  // ASan's redzones (sanitizer build), which also reports a use after free.
  // Guards are checked on every service call, on free, by CheckPoolGuards()
  // and at the end; a damaged one fails the running test once and names the
  // block: its number, size, and which AllocatePool call (or fake) made it.
  size_t LivePoolBlocks() const { return pool_.size(); }
  size_t PoolBytes(const void *block) const;
  bool IsPoolBlock(const void *block) const { return pool_.count(block) != 0; }
  unsigned invalidFrees = 0;
  void *Allocate(size_t size);      // for the fakes' own results handed to callers
  EFI_STATUS Free(void *block);
  void CheckPoolGuards();
  // The size and memory type of every AllocatePool call, failed ones
  // included, in order.
  std::vector<size_t> poolRequests;
  std::vector<EFI_MEMORY_TYPE> poolTypes;
  static constexpr uint8_t kPoolFill = 0xAF;
  static constexpr uint8_t kGuardFill = ::fakes::kGuardFill;  // guard bytes after blocks and HOBs
  static constexpr size_t kPoolGuard = ::fakes::kPoolGuard;
  // A failed AllocatePool (injected fault) still stores a pointer into its
  // output: a decoy that must be neither written (checked with the guards),
  // freed, nor, in the sanitizer build, read (poisoned).
  bool failureSetsBuffer = false;
  void *Decoy();
  static constexpr size_t kDecoyBytes = DecoyBlock::kBytes;
  static constexpr uint8_t kDecoyFill = DecoyBlock::kFill;

  // Fault injection: the Nth call (1-based) of a service returns status and
  // does nothing; FailFrom makes every call from the Nth on fail.
  void FailNth(DxeService service, unsigned n, EFI_STATUS status);
  void FailFrom(DxeService service, unsigned n, EFI_STATUS status);
  void ClearFaults();
  unsigned Calls(DxeService service) const;
  // Every service call in order, failed ones included.
  std::vector<DxeService> callLog;
  // A platform answers at most this many service calls: the next one fails the
  // test and throws ServiceBudgetExceeded, so a loop that never ends (say, a
  // graphics walk that keeps getting the same instance) stops with a message.
  unsigned callBudget = 200000;
  // Counts the call; false (with status set) when it is to fail.
  bool Enter(DxeService service, EFI_STATUS &status);

  // Handles and protocols.
  EFI_HANDLE NewHandle();
  EFI_STATUS Install(EFI_HANDLE *handle, const EFI_GUID &guid, void *interface);
  EFI_STATUS Uninstall(EFI_HANDLE handle, const EFI_GUID &guid, void *interface);
  void *Find(EFI_HANDLE handle, const EFI_GUID &guid) const;
  size_t InstanceCount(const EFI_GUID &guid) const;
  std::vector<std::pair<EFI_GUID, void *>> ProtocolsOn(EFI_HANDLE handle) const;
  bool HandleExists(EFI_HANDLE handle) const;

  // What was asked of the protocol database, in order.
  struct LocateCall {
    EFI_GUID guid;
    void *registration;
    EFI_STATUS status;
  };
  std::vector<LocateCall> locateCalls;
  using GuidPairs = std::vector<std::pair<EFI_GUID, void *>>;
  struct MultipleCall {
    bool install;
    EFI_HANDLE handle;  // for an install: the handle passed in (null: a new one)
    GuidPairs pairs;
    EFI_STATUS status;
  };
  std::vector<MultipleCall> multipleCalls;

  // Events. The current TPL starts at TPL_APPLICATION.
  EFI_TPL tpl = TPL_APPLICATION;
  size_t LiveEvents() const { return events_.size(); }
  size_t LiveRegistrations() const { return registrations_.size(); }
  bool EventExists(EFI_EVENT event) const { return events_.count(event) != 0; }
  struct EventView {
    UINT32 type;
    EFI_TPL notifyTpl;
    EFI_EVENT_NOTIFY notify;
    void *context;
  };
  std::optional<EventView> EventOf(EFI_EVENT event) const;
  struct RegistrationView {
    EFI_GUID guid;
    EFI_EVENT event;
  };
  std::optional<RegistrationView> RegistrationOf(void *key) const;
  unsigned notificationsRun = 0;
  // One dispatch runs at most this many notifications: a notification that
  // signals itself for ever fails the test instead of hanging it.
  unsigned dispatchLimit = 10000;

  // Variables.
  struct Variable {
    uint32_t attributes = 0;
    std::vector<uint8_t> data;
  };
  void PutVariable(const std::u16string &name, const EFI_GUID &guid, uint32_t attributes,
                   const std::vector<uint8_t> &data);
  std::optional<Variable> FindVariable(const std::u16string &name, const EFI_GUID &guid) const;
  size_t VariableCount() const { return variables_.size(); }
  // Called before every GetVariable with its 1-based call number (to change
  // the store between the size query and the read).
  std::function<void(unsigned call)> beforeGetVariable;
  struct SetVariableCall {
    std::u16string name;
    EFI_GUID guid;
    uint32_t attributes;
    std::vector<uint8_t> data;
    EFI_STATUS status;
  };
  std::vector<SetVariableCall> setVariableCalls;
  struct GetVariableCall {
    std::u16string name;
    EFI_GUID guid;
    bool attributesWanted;
    UINTN sizeIn;
    bool withBuffer;
    EFI_STATUS status;
    UINTN sizeOut;
  };
  std::vector<GetVariableCall> getVariableCalls;

  // Graphics devices: each on its own handle; installing signals arrivals.
  FakeGraphicsDevice &AddGraphicsDevice(const std::vector<std::pair<uint32_t, uint32_t>> &modes,
                                        bool install = true);
  void InstallGraphicsDevice(FakeGraphicsDevice &device);
  std::vector<std::unique_ptr<FakeGraphicsDevice>> &GraphicsDevices() { return graphics_; }

  // Internal: the EFIAPI thunks call these.
  EFI_STATUS DoAllocatePool(EFI_MEMORY_TYPE type, UINTN size, void **buffer);
  EFI_STATUS DoCreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify, void *context,
                           EFI_EVENT *event);
  EFI_STATUS DoSignalEvent(EFI_EVENT event);
  EFI_STATUS DoCloseEvent(EFI_EVENT event);
  EFI_TPL DoRaiseTpl(EFI_TPL newTpl);
  void DoRestoreTpl(EFI_TPL oldTpl);
  EFI_STATUS DoRegisterProtocolNotify(const EFI_GUID *guid, EFI_EVENT event, void **registration);
  EFI_STATUS DoLocateProtocol(const EFI_GUID *guid, void *registration, void **interface);
  EFI_STATUS DoHandleProtocol(EFI_HANDLE handle, const EFI_GUID *guid, void **interface);
  EFI_STATUS DoInstallMultiple(EFI_HANDLE *handle, const std::vector<std::pair<const EFI_GUID *, void *>> &pairs);
  EFI_STATUS DoUninstallMultiple(EFI_HANDLE handle, const std::vector<std::pair<const EFI_GUID *, void *>> &pairs);
  EFI_STATUS DoGetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attributes,
                           UINTN *size, void *data);
  EFI_STATUS DoSetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attributes,
                           UINTN size, const void *data);

 private:
  struct HandleRecord {
    unsigned id;
  };
  struct Interface {
    HandleRecord *handle;
    EFI_GUID guid;
    void *interface;
    uint64_t serial;
  };
  struct EventRecord {
    UINT32 type;
    EFI_TPL notifyTpl;
    EFI_EVENT_NOTIFY notify;
    void *context;
    bool pending = false;
  };
  struct Registration {
    EFI_GUID guid;
    EFI_EVENT event;
    std::set<uint64_t> returned;
  };
  struct Fault {
    unsigned n;
    bool onward;
    EFI_STATUS status;
  };

  void SignalArrival(const EFI_GUID &guid);
  void DispatchPending();
  void InstallStandardProtocols(const DxePlatformOptions &options);

  DxePlatformOptions options_;
  EFI_SYSTEM_TABLE systemTable_{};
  EFI_BOOT_SERVICES bootServices_{};
  EFI_RUNTIME_SERVICES runtimeServices_{};
  EFI_LOADED_IMAGE_PROTOCOL loadedImage_{};
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL devicePathUtilities_{};
  uint8_t hiiFont_[16] = {};
  uint8_t hiiImage_[16] = {};
  EFI_HANDLE imageHandle_ = nullptr;
  EFI_HANDLE hiiHandle_ = nullptr;
  struct PoolBlock {
    size_t size;
    unsigned number;        // 1-based, in allocation order
    unsigned allocateCall;  // the AllocatePool call that made it, 0 for a fake's own
    bool reported = false;
  };
  void CheckBlock(const void *block, PoolBlock &record);
  std::map<const void *, PoolBlock> pool_;
  unsigned poolNumber_ = 0;
  DecoyBlock decoy_{16};
  std::multimap<DxeService, Fault> faults_;
  std::map<DxeService, unsigned> calls_;
  std::vector<std::unique_ptr<HandleRecord>> handles_;
  std::vector<Interface> interfaces_;
  uint64_t nextSerial_ = 1;
  std::map<EFI_EVENT, std::unique_ptr<EventRecord>> events_;
  std::map<void *, std::unique_ptr<Registration>> registrations_;
  std::map<std::pair<std::u16string, std::string>, Variable> variables_;
  std::unique_ptr<FakeDxeHii> hii_;
  std::unique_ptr<FakeDxePcd> pcd_;
  std::vector<std::unique_ptr<FakeGraphicsDevice>> graphics_;
  FakeDxePlatform *previous_;
};

}  // namespace fakes
