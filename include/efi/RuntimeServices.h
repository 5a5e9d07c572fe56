// EFI_RUNTIME_SERVICES in the UEFI member order, IA32 layout, with the
// variable attributes.
#pragma once
#include "efi/BootServices.h"
#include "efi/TableHeader.h"

// Lays out the services that remain callable after boot services have ended, as a header followed
// by function pointers reached by offset. A caller gets the table from the system table's
// RuntimeServices member and calls through it; no service takes the table itself as an argument.
// The variable services identify data by name and vendor GUID together, and the attribute bits
// decide whether it survives a reset and when it can be accessed.
#define EFI_RUNTIME_SERVICES_SIGNATURE 0x56524553544E5552ull  // "RUNTSERV"

#define EFI_VARIABLE_NON_VOLATILE 0x00000001u
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002u
// Runtime access must be combined with boot-service access. A variable that the operating system
// can read and that survives a reset thus has 0x1 | 0x2 | 0x4 = 0x7.
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004u
#define EFI_VARIABLE_HARDWARE_ERROR_RECORD 0x00000008u
#define EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS 0x00000020u
#define EFI_VARIABLE_APPEND_WRITE 0x00000040u

// The fixed UINT32 base keeps the type 4 bytes wide, both as an argument and where a service
// writes it through a pointer.
enum EFI_RESET_TYPE : UINT32 { EfiResetCold, EfiResetWarm, EfiResetShutdown, EfiResetPlatformSpecific };

// Left incomplete because the signatures below only pass pointers to it; code that creates or
// reads one needs the full definition.
struct EFI_TIME;
struct EFI_TIME_CAPABILITIES {
  UINT32 Resolution;
  UINT32 Accuracy;
  BOOLEAN SetsToZero;
};
struct EFI_CAPSULE_HEADER;

typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Capabilities);
typedef EFI_STATUS(EFIAPI *EFI_SET_TIME)(EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_GET_WAKEUP_TIME)(BOOLEAN *Enabled, BOOLEAN *Pending, EFI_TIME *Time);
typedef EFI_STATUS(EFIAPI *EFI_SET_WAKEUP_TIME)(BOOLEAN Enable, EFI_TIME *Time);
// DescriptorSize is the distance in bytes between map entries and may exceed
// sizeof(EFI_MEMORY_DESCRIPTOR), so the map must be walked by this stride and not by array index.
typedef EFI_STATUS(EFIAPI *EFI_SET_VIRTUAL_ADDRESS_MAP)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                       UINT32 DescriptorVersion,
                                                       EFI_MEMORY_DESCRIPTOR *VirtualMap);
typedef EFI_STATUS(EFIAPI *EFI_CONVERT_POINTER)(UINTN DebugDisposition, void **Address);
// DataSize holds the buffer's capacity on entry and the data's size on return. If the buffer is
// too small the call gives EFI_BUFFER_TOO_SMALL and the size needed, so a caller can ask with 0
// first and then allocate.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                            UINT32 *Attributes, UINTN *DataSize, void *Data);
// The name and GUID are both input and output: each call continues from the previous result until
// EFI_NOT_FOUND. The size counts bytes, so a buffer of 64 CHAR16 is 128.
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_VARIABLE_NAME)(UINTN *VariableNameSize,
                                                      CHAR16 *VariableName, EFI_GUID *VendorGuid);
// A DataSize of 0 deletes the variable, unless EFI_VARIABLE_APPEND_WRITE is set.
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid,
                                            UINT32 Attributes, UINTN DataSize, const void *Data);
typedef EFI_STATUS(EFIAPI *EFI_GET_NEXT_HIGH_MONO_COUNT)(UINT32 *HighCount);
// Returns no status because a successful reset does not come back to the caller.
typedef void(EFIAPI *EFI_RESET_SYSTEM)(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus,
                                      UINTN DataSize, void *ResetData);
typedef EFI_STATUS(EFIAPI *EFI_UPDATE_CAPSULE)(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                              UINTN CapsuleCount,
                                              EFI_PHYSICAL_ADDRESS ScatterGatherList);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_CAPSULE_CAPABILITIES)(EFI_CAPSULE_HEADER **CapsuleHeaderArray,
                                                          UINTN CapsuleCount,
                                                          UINT64 *MaximumCapsuleSize,
                                                          EFI_RESET_TYPE *ResetType);
typedef EFI_STATUS(EFIAPI *EFI_QUERY_VARIABLE_INFO)(UINT32 Attributes,
                                                   UINT64 *MaximumVariableStorageSize,
                                                   UINT64 *RemainingVariableStorageSize,
                                                   UINT64 *MaximumVariableSize);

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // Time
  EFI_GET_TIME GetTime;
  EFI_SET_TIME SetTime;
  EFI_GET_WAKEUP_TIME GetWakeupTime;
  EFI_SET_WAKEUP_TIME SetWakeupTime;
  // Virtual memory
  EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
  EFI_CONVERT_POINTER ConvertPointer;
  // Variables
  EFI_GET_VARIABLE GetVariable;
  EFI_GET_NEXT_VARIABLE_NAME GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  // Miscellaneous
  EFI_GET_NEXT_HIGH_MONO_COUNT GetNextHighMonotonicCount;
  EFI_RESET_SYSTEM ResetSystem;
  // Capsules
  EFI_UPDATE_CAPSULE UpdateCapsule;
  EFI_QUERY_CAPSULE_CAPABILITIES QueryCapsuleCapabilities;
  // Variable information
  EFI_QUERY_VARIABLE_INFO QueryVariableInfo;
};
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, GetTime) == 24, "after the header");
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48, "GetVariable");
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, SetVariable) == 56, "SetVariable");
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, ResetSystem) == 64, "ResetSystem");
static_assert(sizeof(EFI_RUNTIME_SERVICES) == 80, "14 services after the header");
