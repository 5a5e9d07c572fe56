// The PEI services table and PPI descriptors (PI, volume 1), IA32 layout.
#pragma once
#include "efi/Hob.h"
#include "efi/StatusCode.h"
#include "efi/TableHeader.h"

// Describes the binary interface through which a PEI module reaches the Foundation: the table of
// services, the descriptors that publish interfaces by GUID, and the module's entry point. A
// module is given the address of the table pointer at entry and passes that same value, not
// dereferenced, to the services that take PeiServices. Services are found by byte offset alone, so
// the order of the members is part of the contract, and the assertions after the table pin it at
// compile time.
typedef void *EFI_PEI_FILE_HANDLE;
struct EFI_PEI_SERVICES;

#define EFI_PEI_PPI_DESCRIPTOR_PIC_NOTIFY_TYPE 0x00000001u
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020u
#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010u
// A descriptor list carries no count; this bit on its last entry ends the walk. A single PPI is
// therefore installed with flags 0x80000010, and without the bit the reader would run on into
// whatever follows in memory.
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000u

struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  void *Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12, "PPI descriptor");


typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                               const EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                                 const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                 const EFI_PEI_PPI_DESCRIPTOR *NewPpi);
// Instance counts from zero among the PPIs installed under the same GUID, so 0 finds the first.
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                              const EFI_GUID *Guid, UINTN Instance,
                                              EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, void **Ppi);
// The list is an untyped pointer, so the compiler cannot check that its entries are notification
// descriptors.
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(const EFI_PEI_SERVICES **PeiServices,
                                              const void *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_BOOT_MODE)(const EFI_PEI_SERVICES **PeiServices,
                                                 EFI_BOOT_MODE *BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SET_BOOT_MODE)(const EFI_PEI_SERVICES **PeiServices,
                                                 EFI_BOOT_MODE BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(const EFI_PEI_SERVICES **PeiServices,
                                                void **HobList);
// Length has 16 bits, which limits one HOB to 65,535 bytes.
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(const EFI_PEI_SERVICES **PeiServices, UINT16 Type,
                                              UINT16 Length, void **Hob);
// The address is 64 bits wide even on IA32. Pass a real EFI_PHYSICAL_ADDRESS variable: an 8-byte
// store through the address of a 4-byte pointer would overwrite its neighbour.
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_PAGES)(const EFI_PEI_SERVICES **PeiServices,
                                                  UINT32 MemoryType, UINTN Pages,
                                                  EFI_PHYSICAL_ADDRESS *Memory);
// Pool has no matching free service in this table, while pages have FreePages.
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_POOL)(const EFI_PEI_SERVICES **PeiServices,
                                                 UINTN Size, void **Buffer);
typedef void(EFIAPI *EFI_PEI_COPY_MEM)(void *Destination, void *Source, UINTN Length);
// The size comes before the value, the reverse of the C library's memset, and swapping them still
// compiles.
typedef void(EFIAPI *EFI_PEI_SET_MEM)(void *Buffer, UINTN Size, UINT8 Value);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REPORT_STATUS_CODE)(const EFI_PEI_SERVICES **PeiServices,
                                                      EFI_STATUS_CODE_TYPE Type,
                                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                      const EFI_GUID *CallerId,
                                                      const EFI_STATUS_CODE_DATA *Data);
typedef EFI_STATUS(EFIAPI *EFI_PEI_RESET_SYSTEM)(const EFI_PEI_SERVICES **PeiServices);
// Members the modules never call keep their slot with a generic pointer type.
typedef EFI_STATUS(EFIAPI *EFI_PEI_UNUSED_SERVICE)(void);

// After the 24-byte header each member is a 4-byte pointer, so member n, counted from zero, lies
// at 24 + 4n. ReportStatusCode has n = 16, which gives 88. Adding, dropping or moving a member
// would send calls to the wrong service.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_UNUSED_SERVICE FfsFindNextVolume;
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;
  EFI_PEI_UNUSED_SERVICE FfsFindSectionData;
  EFI_PEI_UNUSED_SERVICE InstallPeiMemory;
  EFI_PEI_ALLOCATE_PAGES AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  EFI_PEI_COPY_MEM CopyMem;
  EFI_PEI_SET_MEM SetMem;
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
  EFI_PEI_RESET_SYSTEM ResetSystem;
  // These two slots hold pointers to interfaces, not functions, but take the same 4 bytes each.
  void *CpuIo;
  void *PciCfg;
  EFI_PEI_UNUSED_SERVICE FfsFindFileByName;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;
  EFI_PEI_UNUSED_SERVICE RegisterForShadow;
  EFI_PEI_UNUSED_SERVICE FindSectionData3;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;
  EFI_PEI_UNUSED_SERVICE ResetSystem2;
  EFI_PEI_UNUSED_SERVICE FreePages;
};
#define PEI_SERVICES_OFFSET(Member) __builtin_offsetof(EFI_PEI_SERVICES, Member)
static_assert(PEI_SERVICES_OFFSET(InstallPpi) == 24, "InstallPpi");
static_assert(PEI_SERVICES_OFFSET(ReInstallPpi) == 28, "ReInstallPpi");
static_assert(PEI_SERVICES_OFFSET(LocatePpi) == 32, "LocatePpi");
static_assert(PEI_SERVICES_OFFSET(GetBootMode) == 40, "GetBootMode");
static_assert(PEI_SERVICES_OFFSET(GetHobList) == 48, "GetHobList");
static_assert(PEI_SERVICES_OFFSET(CreateHob) == 52, "CreateHob");
static_assert(PEI_SERVICES_OFFSET(AllocatePages) == 72, "AllocatePages");
static_assert(PEI_SERVICES_OFFSET(AllocatePool) == 76, "AllocatePool");
static_assert(PEI_SERVICES_OFFSET(ReportStatusCode) == 88, "ReportStatusCode");
static_assert(PEI_SERVICES_OFFSET(FreePages) == 132, "FreePages");
static_assert(sizeof(EFI_PEI_SERVICES) == 136, "PEI services table");

// The lowest byte is stored first on IA32, so 0x50, 0x45, 0x49 appear in memory as P, E, I.
#define PEI_SERVICES_SIGNATURE 0x5652455320494550ull  // "PEI SERV"

// PEIM entry point.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(EFI_PEI_FILE_HANDLE FileHandle,
                                                 const EFI_PEI_SERVICES **PeiServices);
