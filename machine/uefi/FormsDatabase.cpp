// NewPackageList, UpdatePackageList, ExportPackageLists and RemovePackageList
// of the layer; the other members are U-Boot's own. A list is checked whole
// before any part of it is taken: every package inside PackageLength, an end
// package before its end.
#include "machine/uefi/FormsDatabase.h"

#include "machine/uefi/HelperConsole.h"
#include "machine/uefi/HelperPool.h"
#include "machine/uefi/HiiDatabaseSwap.h"
#include "machine/uefi/HiiPackageWalk.h"
#include "support/BaseMemory.h"

namespace {

constexpr UINT32 ListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr UINT32 EndPackageSize = sizeof(EFI_HII_PACKAGE_HEADER);

const EFI_HII_DATABASE_PROTOCOL *mUBoot;
EFI_HII_DATABASE_PROTOCOL mLayer;
HeldList mHeld[MAX_HELD_LISTS];

BOOLEAN IsForms(const EFI_HII_PACKAGE_HEADER *Package) {
  return Package->Type == EFI_HII_PACKAGE_FORMS;
}

// Bytes of the packages of one kind (forms, or everything else) before the end package.
UINT32 PackageBytes(const EFI_HII_PACKAGE_LIST_HEADER *List, BOOLEAN Forms) {
  UINT32 Bytes = 0;
  UINT32 Offset = ListHeaderSize;
  for (const EFI_HII_PACKAGE_HEADER *Package; (Package = NextPackage(List, &Offset));) {
    if (IsForms(Package) == Forms) {
      Bytes += HiiPackageLength(Package);
    }
  }
  return Bytes;
}

// Copies the packages of one kind back to back to Out; returns the end of them.
UINT8 *CopyPackages(UINT8 *Out, const EFI_HII_PACKAGE_LIST_HEADER *List, BOOLEAN Forms) {
  UINT32 Offset = ListHeaderSize;
  for (const EFI_HII_PACKAGE_HEADER *Package; (Package = NextPackage(List, &Offset));) {
    if (IsForms(Package) == Forms) {
      MemCopy(Out, Package, HiiPackageLength(Package));
      Out += HiiPackageLength(Package);
    }
  }
  return Out;
}

UINT8 *PutEndPackage(UINT8 *Out) {
  EFI_HII_PACKAGE_HEADER End = {{(UINT8)EndPackageSize, 0, 0}, EFI_HII_PACKAGE_END};
  MemCopy(Out, &End, sizeof(End));
  return Out + sizeof(End);
}

void PutListHeader(UINT8 *Out, const EFI_GUID *Guid, UINT32 Length) {
  GuidCopy((EFI_GUID *)Out, Guid);
  MemCopy(Out + __builtin_offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength), &Length,
          sizeof(Length));
}

// The list without its forms packages, for U-Boot: same GUID, the other
// packages in their order, an end package. Null when there is no memory.
EFI_HII_PACKAGE_LIST_HEADER *WithoutForms(const EFI_HII_PACKAGE_LIST_HEADER *List) {
  UINT32 Length = ListHeaderSize + PackageBytes(List, FALSE) + EndPackageSize;
  UINT8 *Out = (UINT8 *)HelperAllocate(Length);
  if (Out != nullptr) {
    PutListHeader(Out, &List->PackageListGuid, Length);
    PutEndPackage(CopyPackages(Out + ListHeaderSize, List, FALSE));
  }
  return (EFI_HII_PACKAGE_LIST_HEADER *)Out;
}

HeldList *Find(EFI_HII_HANDLE Handle) {
  for (HeldList &List : mHeld) {
    if (List.Handle != nullptr && List.Handle == Handle) {
      return &List;
    }
  }
  return nullptr;
}

HeldList *EmptySlot() {
  for (HeldList &List : mHeld) {
    if (List.Handle == nullptr) {
      return &List;
    }
  }
  return nullptr;
}

// The forms packages of List in a pool block of ours (*Length 0 and null when
// the list has none); FALSE when there is no memory for them.
BOOLEAN CopyForms(const EFI_HII_PACKAGE_LIST_HEADER *List, UINT8 **Forms, UINT32 *Length) {
  *Length = PackageBytes(List, TRUE);
  *Forms = nullptr;
  if (*Length == 0) {
    return TRUE;
  }
  *Forms = (UINT8 *)HelperAllocate(*Length);
  if (*Forms == nullptr) {
    return FALSE;
  }
  CopyPackages(*Forms, List, TRUE);
  return TRUE;
}

void PrintOtherTypes(const EFI_HII_PACKAGE_LIST_HEADER *List) {
  UINT32 Offset = ListHeaderSize;
  const CHAR8 *Separator = "";
  for (const EFI_HII_PACKAGE_HEADER *Package; (Package = NextPackage(List, &Offset));) {
    if (!IsForms(Package)) {
      PrintPackageType(Separator, Package->Type);
      Separator = ", ";
    }
  }
  if (*Separator == '\0') {
    HelperPrint("no package");
  }
}

EFI_STATUS EFIAPI LayerNewPackageList(const EFI_HII_DATABASE_PROTOCOL *,
                                      const EFI_HII_PACKAGE_LIST_HEADER *List,
                                      EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  if (List == nullptr || Handle == nullptr || !PackageListWalkable(List)) {
    return EFI_INVALID_PARAMETER;
  }
  HeldList *Slot = EmptySlot();
  UINT8 *Forms;
  UINT32 FormsLength;
  if ((Slot == nullptr && PackageBytes(List, TRUE) != 0) || !CopyForms(List, &Forms, &FormsLength)) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HII_PACKAGE_LIST_HEADER *Rest = WithoutForms(List);
  if (Rest == nullptr) {
    HelperFree(Forms);
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_HII_HANDLE UBootHandle = nullptr;
  EFI_STATUS Status = mUBoot->NewPackageList(mUBoot, Rest, DriverHandle, &UBootHandle);
  HelperFree(Rest);
  HelperPrint("HiiLayer: NewPackageList: %u bytes of EFI_HII_PACKAGE_FORMS kept here; to U-Boot: ",
              (UINTN)FormsLength);
  PrintOtherTypes(List);
  HelperPrint(" = %r\r\n", Status);
  if (EFI_ERROR(Status) || FormsLength == 0) {
    HelperFree(Forms);
  } else {
    *Slot = HeldList{UBootHandle, DriverHandle, List->PackageListGuid, Forms, FormsLength};
  }
  if (!EFI_ERROR(Status)) {
    *Handle = UBootHandle;
  }
  return Status;
}

EFI_STATUS EFIAPI LayerRemovePackageList(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle) {
  EFI_STATUS Status = mUBoot->RemovePackageList(mUBoot, Handle);
  HeldList *Held = Find(Handle);
  HelperPrint("HiiLayer: RemovePackageList (%a) = %r\r\n",
              Held == nullptr ? "nothing held here" : "forms held here dropped", Status);
  if (!EFI_ERROR(Status) && Held != nullptr) {
    HelperFree(Held->Forms);
    *Held = HeldList{};
  }
  return Status;
}

// Forms in the list replace the held forms; the other packages go to U-Boot's
// update first, so a refusal there leaves both sides as they were.
EFI_STATUS EFIAPI LayerUpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                         const EFI_HII_PACKAGE_LIST_HEADER *List) {
  if (List == nullptr || !PackageListWalkable(List)) {
    return EFI_INVALID_PARAMETER;
  }
  HeldList *Held = Find(Handle);
  if (Held == nullptr) {
    if (PackageBytes(List, TRUE) != 0) {
      return EFI_NOT_FOUND;  // forms for a list registered without them: not ours to add
    }
    return mUBoot->UpdatePackageList(mUBoot, Handle, List);
  }
  UINT8 *Forms;
  UINT32 FormsLength;
  if (!CopyForms(List, &Forms, &FormsLength)) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  if (PackageBytes(List, FALSE) != 0) {
    EFI_HII_PACKAGE_LIST_HEADER *Rest = WithoutForms(List);
    Status = Rest == nullptr ? EFI_OUT_OF_RESOURCES : mUBoot->UpdatePackageList(mUBoot, Handle, Rest);
    HelperFree(Rest);
  }
  HelperPrint("HiiLayer: UpdatePackageList: EFI_HII_PACKAGE_FORMS %u -> %u bytes = %r\r\n",
              (UINTN)Held->FormsLength, (UINTN)(FormsLength == 0 ? Held->FormsLength : FormsLength),
              Status);
  if (EFI_ERROR(Status) || FormsLength == 0) {
    HelperFree(Forms);
    return Status;
  }
  HelperFree(Held->Forms);
  Held->Forms = Forms;
  Held->FormsLength = FormsLength;
  return EFI_SUCCESS;
}

// What U-Boot exports for Handle, in a pool block, or null (U-Boot has none
// to give, or no memory).
EFI_HII_PACKAGE_LIST_HEADER *UBootExport(EFI_HII_HANDLE Handle, EFI_STATUS *Status) {
  // A size query with a buffer pointer all the same: U-Boot refuses a null one.
  EFI_HII_PACKAGE_LIST_HEADER Probe;
  UINTN Size = 0;
  *Status = mUBoot->ExportPackageLists(mUBoot, Handle, &Size, &Probe);
  if (*Status != EFI_BUFFER_TOO_SMALL || Size < ListHeaderSize) {
    return nullptr;
  }
  EFI_HII_PACKAGE_LIST_HEADER *Exported = (EFI_HII_PACKAGE_LIST_HEADER *)HelperAllocate(Size);
  if (Exported == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  *Status = mUBoot->ExportPackageLists(mUBoot, Handle, &Size, Exported);
  if (EFI_ERROR(*Status) || !PackageListWalkable(Exported)) {
    HelperFree(Exported);
    return nullptr;
  }
  return Exported;
}

// One held list as exported: U-Boot's packages of it (when U-Boot exports
// them), then the held forms, then the end package.
EFI_STATUS EFIAPI LayerExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE Handle,
                                          UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  const HeldList *Held = Find(Handle);
  if (Held == nullptr || Handle == nullptr) {
    return mUBoot->ExportPackageLists(mUBoot, Handle, BufferSize, Buffer);
  }
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS UBootStatus;
  EFI_HII_PACKAGE_LIST_HEADER *Theirs = UBootExport(Handle, &UBootStatus);
  UINT32 TheirBytes = Theirs == nullptr ? 0 : PackageBytes(Theirs, FALSE);
  UINT32 Length = ListHeaderSize + TheirBytes + Held->FormsLength + EndPackageSize;
  EFI_STATUS Status = EFI_BUFFER_TOO_SMALL;
  if (*BufferSize >= Length) {
    HelperPrint("HiiLayer: ExportPackageLists: %u bytes (U-Boot's own export: %r)\r\n",
                (UINTN)Length, UBootStatus);
    UINT8 *Out = (UINT8 *)Buffer;
    PutListHeader(Out, &Held->PackageListGuid, Length);
    Out = Theirs == nullptr ? Out + ListHeaderSize : CopyPackages(Out + ListHeaderSize, Theirs, FALSE);
    MemCopy(Out, Held->Forms, Held->FormsLength);
    PutEndPackage(Out + Held->FormsLength);
    Status = EFI_SUCCESS;
  }
  *BufferSize = Length;
  HelperFree(Theirs);
  return Status;
}

}  // namespace

EFI_STATUS InstallFormsDatabase() { return ReplaceHiiDatabase(FormsDatabaseOver); }

EFI_HII_DATABASE_PROTOCOL *FormsDatabaseOver(const EFI_HII_DATABASE_PROTOCOL *Firmware) {
  mUBoot = Firmware;
  MemCopy(&mLayer, mUBoot, sizeof(mLayer));
  mLayer.NewPackageList = LayerNewPackageList;
  mLayer.RemovePackageList = LayerRemovePackageList;
  mLayer.UpdatePackageList = LayerUpdatePackageList;
  mLayer.ExportPackageLists = LayerExportPackageLists;
  return &mLayer;
}

const HeldList *HeldListAt(UINTN Index) {
  for (const HeldList &List : mHeld) {
    if (List.Handle != nullptr && Index-- == 0) {
      return &List;
    }
  }
  return nullptr;
}
