// Services table, PPI database, HOB list, pool and status-code routing.
#include "machine/pei/core/Foundation.h"

#include "machine/pei/core/Console.h"
#include "machine/pei/core/Descriptors.h"
#include "support/BaseMemory.h"

namespace {

// Provides the PEI services table and the state behind it: the PPI records, the boot mode and the
// HOB list. StartFoundation resets that state and must run before the other functions are used.
// Modules come in through the function pointers of mServices, while the test bed asks through
// FindPpi, PpiInstallCount and FindGuidHob; both see the same records. Pool memory is carved from
// the HOB list, and status codes are passed on to whichever progress code PPI is installed.
constexpr EFI_GUID ProgressCodePpiGuid = EFI_PEI_PROGRESS_CODE_PPI_GUID;
// A GUID HOB of the test bed's own, so that every search must skip one.
constexpr EFI_GUID UnrelatedHobGuid = {0x5EBA11AD, 0x7E57, 0x4BED, {0x9A, 0x1C, 0x33, 0x00, 0x50, 0x1C, 0x00, 0x01}};
constexpr UINT32 PhitVersion = 0x0009;
constexpr UINT16 HobTypeMemoryPool = 0x0007;
constexpr UINTN HobAlignment = 8;

// Holds the installer's descriptor by address, not a copy, so the descriptor must stay in place
// and unchanged while it is installed. Installs starts at 1 and grows with each reinstall.
struct PpiRecord {
  const EFI_PEI_PPI_DESCRIPTOR *Descriptor;
  UINTN Installs;
};

// Kept in order of installation, which is also the order in which Instance counts PPIs of the same
// GUID.
PpiRecord mPpis[TESTBED_PPI_CAPACITY];
UINTN mPpiCount;
EFI_BOOT_MODE mBootMode;
EFI_HOB_HANDOFF_INFO_TABLE *mPhit;
EFI_PEI_SERVICES mServices;
// Callers are handed the address of this pointer, and the services slot stores it too, so it needs
// static storage.
const EFI_PEI_SERVICES *mServicesPointer;
BOOLEAN mTrace = TRUE;

PpiRecord *FindRecord(const EFI_GUID *Guid, UINTN Instance) {
  for (UINTN Index = 0; Index < mPpiCount; Index++) {
    // Instance is decremented only on a GUID match, because && skips the right side otherwise. For
    // Instance 1 the first match compares 1 and leaves 0, and the second match is returned.
    if (GuidEqual(mPpis[Index].Descriptor->Guid, Guid) && Instance-- == 0) {
      return &mPpis[Index];
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI InstallPpi(const EFI_PEI_SERVICES **, const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  if (PpiList == nullptr) return EFI_INVALID_PARAMETER;
  // The list has no count: the descriptor with the terminate flag is the last one, and without
  // that flag the loop reads on past the list.
  for (const EFI_PEI_PPI_DESCRIPTOR *Descriptor = PpiList;; Descriptor++) {
    // A descriptor without the PPI flag, such as a pure notification, is refused here. Entries of
    // the same list recorded before it stay installed.
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || Descriptor->Guid == nullptr) {
      Print("[pei] InstallPpi refused: flags 0x%x\n", Descriptor->Flags);
      return EFI_INVALID_PARAMETER;
    }
    if (mPpiCount == TESTBED_PPI_CAPACITY) return EFI_OUT_OF_RESOURCES;
    if (mTrace) Print("[pei] InstallPpi %g\n", Descriptor->Guid);
    mPpis[mPpiCount++] = {Descriptor, 1};
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) return EFI_SUCCESS;
  }
}

EFI_STATUS EFIAPI ReInstallPpi(const EFI_PEI_SERVICES **, const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                               const EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  if (OldPpi == nullptr || NewPpi == nullptr || (NewPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < mPpiCount; Index++) {
    // The match is on the descriptor's address, not on its GUID, so the caller must pass the very
    // descriptor it installed.
    if (mPpis[Index].Descriptor == OldPpi) {
      if (mTrace) Print("[pei] ReInstallPpi %g\n", NewPpi->Guid);
      // Replaced in place, so the record keeps its position among the installed PPIs.
      mPpis[Index].Descriptor = NewPpi;
      mPpis[Index].Installs++;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES **, const EFI_GUID *Guid, UINTN Instance,
                            EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, void **Ppi) {
  if (Guid == nullptr || Ppi == nullptr) return EFI_INVALID_PARAMETER;
  PpiRecord *Record = FindRecord(Guid, Instance);
  if (Record == nullptr) return EFI_NOT_FOUND;
  // The descriptor is optional for the caller, unlike Ppi. The cast drops const because the
  // service's signature has none.
  if (PpiDescriptor != nullptr) *PpiDescriptor = (EFI_PEI_PPI_DESCRIPTOR *)Record->Descriptor;
  *Ppi = Record->Descriptor->Ppi;
  return EFI_SUCCESS;
}

// No notifications are recorded, so installing a PPI calls nobody back.
EFI_STATUS EFIAPI NotifyPpi(const EFI_PEI_SERVICES **, const void *) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI GetBootMode(const EFI_PEI_SERVICES **, EFI_BOOT_MODE *BootMode) {
  if (BootMode == nullptr) return EFI_INVALID_PARAMETER;
  *BootMode = mBootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetBootMode(const EFI_PEI_SERVICES **, EFI_BOOT_MODE BootMode) {
  mBootMode = BootMode;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetHobList(const EFI_PEI_SERVICES **, void **HobList) {
  if (HobList == nullptr) return EFI_INVALID_PARAMETER;
  *HobList = mPhit;
  return EFI_SUCCESS;
}

// Appends a HOB in front of the end HOB; its length is rounded up to 8 and
// that rounded length is what its header records.
EFI_STATUS EFIAPI CreateHob(const EFI_PEI_SERVICES **, UINT16 Type, UINT16 Length, void **Hob) {
  if (Hob == nullptr || Length < sizeof(EFI_HOB_GENERIC_HEADER)) return EFI_INVALID_PARAMETER;
  // Rounds up to the next multiple of 8: 25 + 7 is 32, and clearing the low three bits leaves 32,
  // while 24 stays 24.
  UINTN Rounded = (Length + HobAlignment - 1) & ~(HobAlignment - 1);
  // 0xFFF8 is the largest multiple of 8 a 16-bit length can hold. A Length of 0xFFF9 rounds to
  // 0x10000, which the header would record as 0, and a walk over the list would never move on.
  if (Rounded > 0xFFF8) return EFI_INVALID_PARAMETER;
  // The new HOB takes the place of the present end HOB, and a new end HOB is written behind it.
  UINTN Place = (UINTN)mPhit->EfiEndOfHobList;
  UINTN NewEnd = Place + Rounded;
  // The room asked for includes the new end HOB. Nothing has been written yet, so a refusal leaves
  // the list as it was.
  if (NewEnd + sizeof(EFI_HOB_GENERIC_HEADER) > (UINTN)mPhit->EfiFreeMemoryTop) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Header = (EFI_HOB_GENERIC_HEADER *)Place;
  // The body and its padding get a fill value, so callers must set every field they rely on.
  for (UINTN Index = sizeof(*Header); Index < Rounded; Index++) {
    ((UINT8 *)Place)[Index] = TESTBED_FRESH_MEMORY_FILL;
  }
  *Header = {Type, (UINT16)Rounded, 0};
  *(EFI_HOB_GENERIC_HEADER *)NewEnd = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  // Both bounds move with the list: the next CreateHob starts at EfiEndOfHobList, and free memory
  // begins after the end HOB.
  mPhit->EfiEndOfHobList = NewEnd;
  mPhit->EfiFreeMemoryBottom = NewEnd + sizeof(EFI_HOB_GENERIC_HEADER);
  *Hob = Header;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI AllocatePool(const EFI_PEI_SERVICES **PeiServices, UINTN Size, void **Buffer) {
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Checked before the cast below, which would otherwise cut a large size down to 16 bits and hand
  // out too small a buffer.
  if (Size > 0xFFF8 - sizeof(EFI_HOB_GENERIC_HEADER)) return EFI_OUT_OF_RESOURCES;
  void *Hob = nullptr;
  // Each allocation is a HOB of its own, with the buffer right behind the header. For 5 bytes the
  // length is 8 + 5 = 13, rounded to 16, so buffers stay 8-byte aligned.
  EFI_STATUS Status = CreateHob(PeiServices, HobTypeMemoryPool,
                                (UINT16)(sizeof(EFI_HOB_GENERIC_HEADER) + Size), &Hob);
  if (EFI_ERROR(Status)) return Status;
  *Buffer = (UINT8 *)Hob + sizeof(EFI_HOB_GENERIC_HEADER);
  return EFI_SUCCESS;
}

void EFIAPI CopyMem(void *Destination, void *Source, UINTN Length) { MemCopy(Destination, Source, Length); }

void EFIAPI SetMem(void *Buffer, UINTN Size, UINT8 Value) {
  // volatile keeps the compiler from replacing the loop with a call to memset.
  for (UINTN Index = 0; Index < Size; Index++) ((volatile UINT8 *)Buffer)[Index] = Value;
}

EFI_STATUS EFIAPI ReportStatusCode(const EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                                   EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   const EFI_GUID *CallerId, const EFI_STATUS_CODE_DATA *Data) {
  if (mTrace) Print("[pei] ReportStatusCode 0x%08x 0x%08x %u\n", Type, Value, Instance);
  // Looked up on every call, so a reinstalled progress code PPI takes effect at once. Until one is
  // installed the code is traced at most, and the caller gets EFI_NOT_AVAILABLE_YET.
  PpiRecord *Record = FindRecord(&ProgressCodePpiGuid, 0);
  if (Record == nullptr) return EFI_NOT_AVAILABLE_YET;
  auto *Ppi = (const EFI_PEI_PROGRESS_CODE_PPI *)Record->Descriptor->Ppi;
  return Ppi->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
}

EFI_STATUS EFIAPI ResetSystem(const EFI_PEI_SERVICES **) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI AllocatePages(const EFI_PEI_SERVICES **, UINT32, UINTN, EFI_PHYSICAL_ADDRESS *) {
  return EFI_UNSUPPORTED;
}

// Every member no module is meant to call.
EFI_STATUS EFIAPI UnusedService(void) {
  Print("[pei] unsupported PEI service called\n");
  return EFI_UNSUPPORTED;
}

void FillServices(void) {
  // Members not assigned below stay null instead of keeping an earlier value.
  mServices = {};
  mServices.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  mServices.Hdr.Revision = (1u << 16) | 70;
  mServices.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  mServices.InstallPpi = InstallPpi;
  mServices.ReInstallPpi = ReInstallPpi;
  mServices.LocatePpi = LocatePpi;
  mServices.NotifyPpi = NotifyPpi;
  mServices.GetBootMode = GetBootMode;
  mServices.SetBootMode = SetBootMode;
  mServices.GetHobList = GetHobList;
  mServices.CreateHob = CreateHob;
  mServices.FfsFindNextVolume = UnusedService;
  mServices.FfsFindNextFile = UnusedService;
  mServices.FfsFindSectionData = UnusedService;
  mServices.InstallPeiMemory = UnusedService;
  mServices.AllocatePages = AllocatePages;
  mServices.AllocatePool = AllocatePool;
  mServices.CopyMem = CopyMem;
  mServices.SetMem = SetMem;
  mServices.ReportStatusCode = ReportStatusCode;
  mServices.ResetSystem = ResetSystem;
  mServices.FfsFindFileByName = UnusedService;
  mServices.FfsGetFileInfo = UnusedService;
  mServices.FfsGetVolumeInfo = UnusedService;
  mServices.RegisterForShadow = UnusedService;
  mServices.FindSectionData3 = UnusedService;
  mServices.FfsGetFileInfo2 = UnusedService;
  mServices.ResetSystem2 = UnusedService;
  mServices.FreePages = UnusedService;
}

// The handoff table and an end HOB are laid down by hand because CreateHob needs both: it finds
// its place and its limit in the table. After that, further HOBs can be appended in the normal
// way.
void BuildHobList(EFI_BOOT_MODE BootMode) {
  mPhit = (EFI_HOB_HANDOFF_INFO_TABLE *)TESTBED_HOB_AREA_BASE;
  *mPhit = {};
  mPhit->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  mPhit->Version = PhitVersion;
  mPhit->BootMode = BootMode;
  mPhit->EfiMemoryBottom = TESTBED_HOB_AREA_BASE;
  mPhit->EfiMemoryTop = TESTBED_HOB_AREA_BASE + TESTBED_HOB_AREA_SIZE;
  mPhit->EfiFreeMemoryTop = mPhit->EfiMemoryTop;
  UINTN End = TESTBED_HOB_AREA_BASE + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  *(EFI_HOB_GENERIC_HEADER *)End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  mPhit->EfiEndOfHobList = End;
  mPhit->EfiFreeMemoryBottom = End + sizeof(EFI_HOB_GENERIC_HEADER);

  void *Hob = nullptr;
  CreateHob(nullptr, EFI_HOB_TYPE_MEMORY_ALLOCATION, 48, &Hob);
  CreateHob(nullptr, EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE) + 8, &Hob);
  // CreateHob leaves only the fill value behind the header, so the GUID has to be written before a
  // search compares it.
  GuidCopy(&((EFI_HOB_GUID_TYPE *)Hob)->Name, &UnrelatedHobGuid);
}

}  // namespace

// Clearing mPpiCount forgets every PPI of an earlier start, and the HOB list is built anew at the
// same address. The slot is set last, when the table and the list behind it are complete. The
// trace setting is left alone.
void StartFoundation(EFI_BOOT_MODE BootMode) {
  mPpiCount = 0;
  mBootMode = BootMode;
  FillServices();
  BuildHobList(BootMode);
  mServicesPointer = &mServices;
  SetServicesSlot(&mServicesPointer);
}

void SetFoundationTrace(BOOLEAN On) { mTrace = On; }

const EFI_PEI_SERVICES **FoundationServices(void) { return &mServicesPointer; }

void *FoundationHobList(void) { return mPhit; }

void *FindPpi(const EFI_GUID *Guid, UINTN Instance) {
  PpiRecord *Record = FindRecord(Guid, Instance);
  return Record == nullptr ? nullptr : Record->Descriptor->Ppi;
}

// Adds up over all records of the GUID: two installs, one of them reinstalled once, give 1 + 2 =
// 3.
UINTN PpiInstallCount(const EFI_GUID *Guid) {
  UINTN Count = 0;
  for (UINTN Index = 0; Index < mPpiCount; Index++) {
    if (GuidEqual(mPpis[Index].Descriptor->Guid, Guid)) Count += mPpis[Index].Installs;
  }
  return Count;
}

EFI_HOB_GUID_TYPE *FindGuidHob(const EFI_GUID *Guid, UINTN *Count) {
  EFI_HOB_GUID_TYPE *First = nullptr;
  UINTN Found = 0;
  // The walk depends on the end HOB to stop and on nonzero lengths to advance, which CreateHob
  // ensures; mPhit must already be set.
  for (auto *Hob = (EFI_HOB_GENERIC_HEADER *)mPhit; Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Hob = (EFI_HOB_GENERIC_HEADER *)((UINT8 *)Hob + Hob->HobLength)) {
    auto *GuidHob = (EFI_HOB_GUID_TYPE *)Hob;
    // The type is tested first, because only a GUID HOB has a Name behind its header.
    if (Hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION && GuidEqual(&GuidHob->Name, Guid)) {
      if (First == nullptr) First = GuidHob;
      Found++;
    }
  }
  // Count is written even when nothing matches, as 0; a value above 1 tells the caller of
  // duplicates, while First stays the earliest match.
  if (Count != nullptr) *Count = Found;
  return First;
}
