// The package list is exported, rebuilt with the new opcodes after the label,
// and handed back with UpdatePackageList. Every length read from the exported
// copy is checked against the bytes that are actually there.
#include "display-prefs/FormUpdate.h"

#include "display-prefs/DxeServices.h"
#include "support/BaseMemory.h"
#include "support/Debug.h"

namespace {

// Search target and new content in one. The first opcode in Start is the label to look for, and
// the bytes after it are what gets inserted. The pointers are borrowed.
struct FormScan {
  const EFI_GUID *FormSetGuid;
  EFI_FORM_ID FormId;
  const OpCodeHandle *Start;
};

// Bytes written to Out; 0 when the package holds no matching label.
UINTN RewriteFormsPackage(const UINT8 *Package, UINTN PackageLength, const FormScan &Scan,
                          UINT8 *Out) {
  // The low seven bits of the second byte are the length and the top bit is the scope flag, so the
  // mask is needed wherever a length is read.
  const UINT8 *Label = Scan.Start->Bytes;
  UINTN LabelLength = Label[1] & EFI_IFR_LENGTH_MASK;
  MemCopy(Out, Package, sizeof(EFI_HII_PACKAGE_HEADER));
  UINTN Written = sizeof(EFI_HII_PACKAGE_HEADER);
  // Opcodes form a flat stream, so the current position is remembered in two flags, each
  // overwritten by the next opcode of its kind.
  BOOLEAN InFormSet = FALSE;
  BOOLEAN InForm = FALSE;
  for (UINTN Offset = sizeof(EFI_HII_PACKAGE_HEADER); Offset + sizeof(EFI_IFR_OP_HEADER) <= PackageLength;) {
    const UINT8 *OpCode = Package + Offset;
    UINTN Length = OpCode[1] & EFI_IFR_LENGTH_MASK;
    // A length below 2 would also stall the loop: with 0, Offset would never advance.
    if (Length < sizeof(EFI_IFR_OP_HEADER) || Offset + Length > PackageLength) {
      return 0;  // malformed: never read past the package
    }
    // Copying comes before the comparison, so the label itself stays in the output and Offset
    // already points behind it.
    MemCopy(Out + Written, OpCode, Length);
    Written += Length;
    Offset += Length;
    // The length must cover header and GUID, 2 + 16 = 18 bytes, before the GUID is read.
    if (OpCode[0] == EFI_IFR_FORM_SET_OP && Length >= sizeof(EFI_IFR_OP_HEADER) + sizeof(EFI_GUID)) {
      InFormSet = GuidEqual((const EFI_GUID *)(OpCode + 2), Scan.FormSetGuid);
    } else if ((OpCode[0] == EFI_IFR_FORM_OP || OpCode[0] == EFI_IFR_FORM_MAP_OP) && Length >= 4) {
      InForm = LoadUnaligned16(OpCode + 2) == Scan.FormId;
    }
    // The whole opcode is compared, header included, so a label with another number or scope bit
    // does not match.
    if (InFormSet && InForm && Length == LabelLength && MemCompare(OpCode, Label, Length) == 0) {
      // With a 21-byte label and 60 bytes used, 39 bytes are inserted.
      UINTN Inserted = Scan.Start->Used - LabelLength;
      MemCopy(Out + Written, Label + LabelLength, Inserted);
      Written += Inserted;
      // The rest of the package follows unparsed, which limits the insertion to the first match.
      MemCopy(Out + Written, Package + Offset, PackageLength - Offset);
      Written += PackageLength - Offset;
      // The header copied at the start still holds the old length.
      HiiPackageSetLength((EFI_HII_PACKAGE_HEADER *)Out, (UINT32)Written);
      return Written;
    }
  }
  return 0;
}

// Rebuilds the list into Updated; returns its length, or 0 when no form was changed.
UINTN RewriteList(const UINT8 *Exported, UINTN ExportedSize, const FormScan &Scan, UINT8 *Updated,
                  UINT8 *Scratch) {
  MemCopy(Updated, Exported, sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  // The length field follows the 16-byte GUID. It is capped at the exported size so that the walk
  // stays inside the buffer.
  UINTN ListLength = LoadUnaligned32(Exported + 16);
  if (ListLength > ExportedSize) {
    ListLength = ExportedSize;
  }
  UINTN Written = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  BOOLEAN Changed = FALSE;
  for (UINTN Offset = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
       Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= ListLength;) {
    const EFI_HII_PACKAGE_HEADER *Package = (const EFI_HII_PACKAGE_HEADER *)(Exported + Offset);
    UINTN PackageLength = HiiPackageLength(Package);
    if (PackageLength < sizeof(EFI_HII_PACKAGE_HEADER) || Offset + PackageLength > ListLength) {
      break;
    }
    UINTN Rewritten = 0;
    // Only one package is ever changed, which keeps the growth within the extra space the caller
    // allocated.
    if (Package->Type == EFI_HII_PACKAGE_FORMS && !Changed) {
      // A package without the label leaves partial output, so the attempt goes to Scratch and
      // Updated stays usable for the plain copy.
      Rewritten = RewriteFormsPackage(Exported + Offset, PackageLength, Scan, Scratch);
    }
    if (Rewritten != 0) {
      MemCopy(Updated + Written, Scratch, Rewritten);
      Written += Rewritten;
      Changed = TRUE;
    } else {
      MemCopy(Updated + Written, Exported + Offset, PackageLength);
      Written += PackageLength;
    }
    Offset += PackageLength;
  }
  if (!Changed) {
    return 0;
  }
  ((EFI_HII_PACKAGE_LIST_HEADER *)Updated)->PackageLength = (UINT32)Written;
  return Written;
}

// The first call, with size 0, only asks for the required size; the second fills the buffer. Once
// *Exported is set the caller has to free it, even when the second call fails.
EFI_STATUS ExportList(EFI_HII_HANDLE HiiHandle, UINT8 **Exported, UINTN *Size) {
  *Size = 0;
  EFI_STATUS Status = HiiDatabaseService->ExportPackageLists(HiiDatabaseService, HiiHandle, Size,
                                                             nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  *Exported = (UINT8 *)PoolAlloc(*Size);
  if (*Exported == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return HiiDatabaseService->ExportPackageLists(HiiDatabaseService, HiiHandle, Size,
                                                (EFI_HII_PACKAGE_LIST_HEADER *)*Exported);
}

}  // namespace

// Exports the list, rebuilds it and updates the database; a missing label gives EFI_NOT_FOUND. The
// label survives, so a second call inserts its opcodes ahead of the earlier ones. StartHandle is
// only read.
EFI_STATUS FormInsertAtLabel(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid,
                             EFI_FORM_ID FormId, const OpCodeHandle *StartHandle) {
  ASSERT(HiiHandle != NULL);
  if (HiiHandle == nullptr || StartHandle == nullptr || StartHandle->Used < sizeof(EFI_IFR_OP_HEADER)) {
    return EFI_INVALID_PARAMETER;  // no start opcode, or a debugger released the assertion
  }
  // Starting from null lets every failure share the cleanup at the end.
  UINT8 *Exported = nullptr;
  UINT8 *Updated = nullptr;
  UINT8 *Scratch = nullptr;
  UINTN ExportedSize;
  EFI_STATUS Status = ExportList(HiiHandle, &Exported, &ExportedSize);
  // Rejects a list too short for its header, which the rewrite reads unconditionally. It also
  // covers a size query that succeeded with size 0 and left no buffer.
  if (!EFI_ERROR(Status) && ExportedSize < sizeof(EFI_HII_PACKAGE_LIST_HEADER)) {
    Status = EFI_NOT_FOUND;
  }
  if (!EFI_ERROR(Status)) {
    // Enough for one insertion, which adds Used less the label: 1200 exported and 60 used bytes
    // reserve 1260, while a 21-byte label leads to 1239.
    UINTN NewSize = ExportedSize + StartHandle->Used;
    Updated = (UINT8 *)PoolAllocZero(NewSize);
    Scratch = (UINT8 *)PoolAllocZero(NewSize);
    if (Updated == nullptr || Scratch == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    }
  }
  if (!EFI_ERROR(Status)) {
    FormScan Scan = {FormSetGuid, FormId, StartHandle};
    if (RewriteList(Exported, ExportedSize, Scan, Updated, Scratch) == 0) {
      Status = EFI_NOT_FOUND;
    } else {
      Status = HiiDatabaseService->UpdatePackageList(
          HiiDatabaseService, HiiHandle, (const EFI_HII_PACKAGE_LIST_HEADER *)Updated);
    }
  }
  if (Exported != nullptr) {
    PoolFree(Exported);
  }
  if (Updated != nullptr) {
    PoolFree(Updated);
  }
  if (Scratch != nullptr) {
    PoolFree(Scratch);
  }
  return Status;
}
