// EFI_BOOT_SERVICES in the UEFI member order, IA32 layout, with the memory,
// event, TPL and protocol-interface definitions its members take.
#pragma once
#include "efi/DevicePath.h"
#include "efi/TableHeader.h"

// Describes the table through which firmware offers its boot services: a 24-byte header followed
// by pointer-sized slots, where a slot's position alone decides which service is called. The
// enums, flags and structures come first because the function-pointer typedefs take them as
// arguments, and the typedefs in turn give the slots their types. Results of one service feed
// another: the key from the memory map goes to ExitBootServices, a created event goes to the
// timer, signal and close calls, and a notify registration becomes a search key. Static assertions
// at the end pin the slot offsets, so a misplaced member stops the build instead of calling the
// wrong service.
#define EFI_BOOT_SERVICES_SIGNATURE 0x56524553544F4F42ull  // "BOOTSERV"

typedef UINT64 EFI_VIRTUAL_ADDRESS;

// The enumerators carry no explicit values, so their order is the encoding: EfiReservedMemoryType
// is 0, EfiLoaderData 2, EfiBootServicesData 4 and EfiConventionalMemory 7. Inserting or moving
// one renumbers those after it and changes what the firmware is asked for. EfiMaxMemoryType is the
// end marker, 15 here, and not a type to allocate.
enum EFI_MEMORY_TYPE : UINT32 {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiMaxMemoryType
};
static_assert(sizeof(EFI_MEMORY_TYPE) == 4, "enums are 32 bits");

enum EFI_ALLOCATE_TYPE : UINT32 { AllocateAnyPages, AllocateMaxAddress, AllocateAddress };

// Type takes 4 bytes and 4 bytes of padding follow, because the 64-bit fields are aligned to 8:
// PhysicalStart is at 8 and the total is 8 + 4 * 8 = 40. Firmware may use a larger stride, so step
// through a map by the DescriptorSize that GetMemoryMap returns, not by this sizeof.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  // Counted in 4 KiB pages whatever the processor's own page size, so 3 here means 12288 bytes.
  // Widen before multiplying; the product can exceed 32 bits.
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "memory descriptor");

// A higher number is a higher priority. Code that raises the level keeps the value RaiseTPL
// returned and gives that same value to RestoreTPL, in reverse order when raises are nested.
#define TPL_APPLICATION ((EFI_TPL)4)
#define TPL_CALLBACK ((EFI_TPL)8)
#define TPL_NOTIFY ((EFI_TPL)16)
#define TPL_HIGH_LEVEL ((EFI_TPL)31)

#define EVT_TIMER 0x80000000u
#define EVT_RUNTIME 0x40000000u
#define EVT_NOTIFY_WAIT 0x00000100u
#define EVT_NOTIFY_SIGNAL 0x00000200u
// This value already contains EVT_NOTIFY_SIGNAL (0x201 is 0x200 plus 1), and the next one contains
// both EVT_RUNTIME and EVT_NOTIFY_SIGNAL. Compare the whole value to recognise these events, since
// a test of the 0x200 bit also matches ordinary signal events.
#define EVT_SIGNAL_EXIT_BOOT_SERVICES 0x00000201u
#define EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE 0x60000202u

typedef void(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, void *Context);

// TimerCancel is 0 and stops a pending timer. TimerPeriodic re-arms after each expiry, while
// TimerRelative fires once.
enum EFI_TIMER_DELAY : UINT32 { TimerCancel, TimerPeriodic, TimerRelative };
enum EFI_INTERFACE_TYPE : UINT32 { EFI_NATIVE_INTERFACE };
// The mode decides which LocateHandle arguments count: AllHandles ignores both Protocol and
// SearchKey, ByRegisterNotify reads SearchKey, and ByProtocol reads Protocol.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 { AllHandles, ByRegisterNotify, ByProtocol };

// Each attribute has its own bit, so values can be tested with a mask; BY_DRIVER and EXCLUSIVE may
// be combined, giving 0x30. TEST_PROTOCOL only asks whether the protocol is present and returns no
// interface pointer.
#define EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL 0x00000001u
#define EFI_OPEN_PROTOCOL_GET_PROTOCOL 0x00000002u
#define EFI_OPEN_PROTOCOL_TEST_PROTOCOL 0x00000004u
#define EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER 0x00000008u
#define EFI_OPEN_PROTOCOL_BY_DRIVER 0x00000010u
#define EFI_OPEN_PROTOCOL_EXCLUSIVE 0x00000020u

struct EFI_OPEN_PROTOCOL_INFORMATION_ENTRY {
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};

typedef EFI_TPL(EFIAPI *EFI_RAISE_TPL)(EFI_TPL NewTpl);
typedef void(EFIAPI *EFI_RESTORE_TPL)(EFI_TPL OldTpl);
// Memory is read as well as written: AllocateMaxAddress takes it as the upper limit and
// AllocateAddress as the wanted address, so set it first for those two. It points to a 64-bit
// value even on IA32; passing the address of a 4-byte pointer variable would let the call
// overwrite the 4 bytes after it.
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                              UINTN Pages, EFI_PHYSICAL_ADDRESS *Memory);
typedef EFI_STATUS(EFIAPI *EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
// MemoryMapSize holds the buffer's bytes on entry and the map's bytes on return. A buffer that is
// too small fails with the needed size stored, but allocating a larger one can itself add
// descriptors, so leave room for a few more. MapKey identifies this exact state of the map and
// goes stale when the map changes.
typedef EFI_STATUS(EFIAPI *EFI_GET_MEMORY_MAP)(UINTN *MemoryMapSize, EFI_MEMORY_DESCRIPTOR *MemoryMap,
                                              UINTN *MapKey, UINTN *DescriptorSize,
                                              UINT32 *DescriptorVersion);
typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, void **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(void *Buffer);
// NotifyTpl and NotifyFunction matter only when Type has one of the EVT_NOTIFY bits. The firmware
// hands NotifyContext back to the callback, so what it points to must outlive the event or last
// until CloseEvent.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl,
                                            EFI_EVENT_NOTIFY NotifyFunction, void *NotifyContext,
                                            EFI_EVENT *Event);
// TriggerTime counts units of 100 ns, so 10 ms is 100000. Stall takes microseconds and
// SetWatchdogTimer takes seconds, so a delay can't be moved between the three without conversion.
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type,
                                         UINT64 TriggerTime);
// Index receives the position in the Event array of the event that ended the wait, not the event
// itself.
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT *Event,
                                              UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_SIGNAL_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(EFI_EVENT Event);
// Handle is passed by address because a null handle on entry asks for a new one, which is stored
// back. Set the variable to null before the first install, or its old contents are taken for an
// existing handle.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE *Handle,
                                                          const EFI_GUID *Protocol,
                                                          EFI_INTERFACE_TYPE InterfaceType,
                                                          void *Interface);
typedef EFI_STATUS(EFIAPI *EFI_REINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                            const EFI_GUID *Protocol,
                                                            void *OldInterface, void *NewInterface);
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_PROTOCOL_INTERFACE)(EFI_HANDLE Handle,
                                                            const EFI_GUID *Protocol,
                                                            void *Interface);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                               void **Interface);
// The value stored in Registration is the key for later searches: pass it as SearchKey with
// ByRegisterNotify, or as the Registration argument of LocateProtocol, to find newly installed
// instances.
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_PROTOCOL_NOTIFY)(const EFI_GUID *Protocol, EFI_EVENT Event,
                                                        void **Registration);
// BufferSize is in bytes, not handles: on IA32 a result of 12 means three handles. The caller
// supplies the buffer and retries with the returned size if it was too small.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                             const EFI_GUID *Protocol, void *SearchKey,
                                             UINTN *BufferSize, EFI_HANDLE *Buffer);
// DevicePath is updated to point at the part of the path left over after the closest match, so
// pass a copy of the pointer if the start is still needed.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_DEVICE_PATH)(const EFI_GUID *Protocol,
                                                  EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                                  EFI_HANDLE *Device);
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_CONFIGURATION_TABLE)(const EFI_GUID *Guid, void *Table);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_LOAD)(BOOLEAN BootPolicy, EFI_HANDLE ParentImageHandle,
                                          EFI_DEVICE_PATH_PROTOCOL *DevicePath, void *SourceBuffer,
                                          UINTN SourceSize, EFI_HANDLE *ImageHandle);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_START)(EFI_HANDLE ImageHandle, UINTN *ExitDataSize,
                                           CHAR16 **ExitData);
typedef EFI_STATUS(EFIAPI *EFI_EXIT)(EFI_HANDLE ImageHandle, EFI_STATUS ExitStatus,
                                    UINTN ExitDataSize, CHAR16 *ExitData);
typedef EFI_STATUS(EFIAPI *EFI_IMAGE_UNLOAD)(EFI_HANDLE ImageHandle);
// MapKey must come from the latest GetMemoryMap call. If the map has changed since, the call fails
// and the map has to be fetched again before retrying. After success, boot-time services,
// including the pool functions, are gone.
typedef EFI_STATUS(EFIAPI *EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_MONOTONIC_COUNT)(UINT64 *Count);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode,
                                                  UINTN DataSize, CHAR16 *WatchdogData);
typedef EFI_STATUS(EFIAPI *EFI_CONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle,
                                                  EFI_HANDLE *DriverImageHandle,
                                                  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                                                  BOOLEAN Recursive);
typedef EFI_STATUS(EFIAPI *EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle,
                                                     EFI_HANDLE DriverImageHandle,
                                                     EFI_HANDLE ChildHandle);
// The handle, protocol, agent and controller together identify an open; CloseProtocol needs the
// same four to release it.
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                             void **Interface, EFI_HANDLE AgentHandle,
                                             EFI_HANDLE ControllerHandle, UINT32 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                              EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
typedef EFI_STATUS(EFIAPI *EFI_OPEN_PROTOCOL_INFORMATION)(
    EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
    UINTN *EntryCount);
// The returned array belongs to the caller and is released with FreePool, but the GUIDs it points
// to stay with the firmware and must not be freed.
typedef EFI_STATUS(EFIAPI *EFI_PROTOCOLS_PER_HANDLE)(EFI_HANDLE Handle,
                                                    EFI_GUID ***ProtocolBuffer,
                                                    UINTN *ProtocolBufferCount);
// Unlike LocateHandle, this allocates the array itself and reports a count of handles instead of
// bytes. The caller releases the array with FreePool.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                                    const EFI_GUID *Protocol, void *SearchKey,
                                                    UINTN *NoHandles, EFI_HANDLE **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, void *Registration,
                                               void **Interface);
// Pairs of (protocol GUID pointer, interface pointer), ended by a null GUID pointer.
typedef EFI_STATUS(EFIAPI *EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE *Handle, ...);
// Takes the handle by value, unlike the install call, as no new handle can result. The variable
// arguments use the same null-terminated list of pairs, and the compiler can't check their types
// or the terminator.
typedef EFI_STATUS(EFIAPI *EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES)(EFI_HANDLE Handle, ...);
typedef EFI_STATUS(EFIAPI *EFI_CALCULATE_CRC32)(void *Data, UINTN DataSize, UINT32 *Crc32);
typedef void(EFIAPI *EFI_COPY_MEM)(void *Destination, void *Source, UINTN Length);
// Size comes before Value, the reverse of memset. Swapped arguments still compile and would fill
// the wrong number of bytes.
typedef void(EFIAPI *EFI_SET_MEM)(void *Buffer, UINTN Size, UINT8 Value);
// Adds EventGroup to the arguments of CreateEvent: signalling one event of a group signals the
// others too. A null group gives an ordinary event.
typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT_EX)(UINT32 Type, EFI_TPL NotifyTpl,
                                               EFI_EVENT_NOTIFY NotifyFunction,
                                               const void *NotifyContext,
                                               const EFI_GUID *EventGroup, EFI_EVENT *Event);

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // Task priority
  EFI_RAISE_TPL RaiseTPL;
  EFI_RESTORE_TPL RestoreTPL;
  // Memory
  EFI_ALLOCATE_PAGES AllocatePages;
  EFI_FREE_PAGES FreePages;
  EFI_GET_MEMORY_MAP GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  // Events and timers
  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  EFI_SIGNAL_EVENT SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;
  // Protocol handlers
  EFI_INSTALL_PROTOCOL_INTERFACE InstallProtocolInterface;
  EFI_REINSTALL_PROTOCOL_INTERFACE ReinstallProtocolInterface;
  EFI_UNINSTALL_PROTOCOL_INTERFACE UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  // A placeholder that keeps the later slots in position. It occupies offset 92; without it
  // RegisterProtocolNotify would move from 96 to 92 and the slots after it would shift as well.
  void *Reserved;
  EFI_REGISTER_PROTOCOL_NOTIFY RegisterProtocolNotify;
  EFI_LOCATE_HANDLE LocateHandle;
  EFI_LOCATE_DEVICE_PATH LocateDevicePath;
  EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;
  // Images
  EFI_IMAGE_LOAD LoadImage;
  EFI_IMAGE_START StartImage;
  EFI_EXIT Exit;
  EFI_IMAGE_UNLOAD UnloadImage;
  EFI_EXIT_BOOT_SERVICES ExitBootServices;
  // Miscellaneous
  EFI_GET_NEXT_MONOTONIC_COUNT GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  // Driver support
  EFI_CONNECT_CONTROLLER ConnectController;
  EFI_DISCONNECT_CONTROLLER DisconnectController;
  // Open and close protocol
  EFI_OPEN_PROTOCOL OpenProtocol;
  EFI_CLOSE_PROTOCOL CloseProtocol;
  EFI_OPEN_PROTOCOL_INFORMATION OpenProtocolInformation;
  // Library
  EFI_PROTOCOLS_PER_HANDLE ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  EFI_INSTALL_MULTIPLE_PROTOCOL_INTERFACES InstallMultipleProtocolInterfaces;
  EFI_UNINSTALL_MULTIPLE_PROTOCOL_INTERFACES UninstallMultipleProtocolInterfaces;
  // CRC
  EFI_CALCULATE_CRC32 CalculateCrc32;
  // Miscellaneous
  EFI_COPY_MEM CopyMem;
  EFI_SET_MEM SetMem;
  EFI_CREATE_EVENT_EX CreateEventEx;
};
// With 4-byte pointers a slot's offset is 24 + 4 * index, so AllocatePool, the sixth slot (index
// 5), is at 44. The checks therefore hold only in a 32-bit build.
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, RaiseTPL) == 24, "after the header");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, AllocatePool) == 44, "AllocatePool");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, FreePool) == 48, "FreePool");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CreateEvent) == 52, "CreateEvent");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, SignalEvent) == 64, "SignalEvent");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CloseEvent) == 68, "CloseEvent");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface) == 76, "Install");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 88, "HandleProtocol");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify) == 96, "Notify");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, LoadImage) == 112, "LoadImage");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, Exit) == 120, "Exit");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, OpenProtocol) == 152, "OpenProtocol");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172, "LocateProtocol");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces) == 176,
              "InstallMultipleProtocolInterfaces");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces) == 180,
              "UninstallMultipleProtocolInterfaces");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CreateEventEx) == 196, "last member");
// The total is 24 + 44 * 4 = 200, with Reserved counted among the 44 slots.
static_assert(sizeof(EFI_BOOT_SERVICES) == 200, "44 services after the header");
