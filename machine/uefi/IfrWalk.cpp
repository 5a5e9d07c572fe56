/*
 * Steps a cursor through packages laid end to end in one buffer. IfrStart must run first; IfrNext
 * then opens packages as it reaches them and returns pointers into the held list's own bytes.
 */
#include "machine/uefi/IfrWalk.h"

void IfrStart(IfrCursor *Cursor, const HeldList *List) {
  *Cursor = IfrCursor{List->Forms, List->FormsLength, 0, 0};
}

const UINT8 *IfrNext(IfrCursor *Cursor) {
  for (;;) {
    if (Cursor->At >= Cursor->PackageEnd) {
      // Packages were checked when the list was taken: each fits in the rest.
      if (Cursor->PackageEnd >= Cursor->Length ||
          Cursor->Length - Cursor->PackageEnd < sizeof(EFI_HII_PACKAGE_HEADER)) {
        return nullptr;
      }
      const EFI_HII_PACKAGE_HEADER *Package =
          (const EFI_HII_PACKAGE_HEADER *)(Cursor->Forms + Cursor->PackageEnd);
      // At is taken from the old PackageEnd, so it must be set before the next line moves that to
      // the new package's end.
      Cursor->At = Cursor->PackageEnd + sizeof(EFI_HII_PACKAGE_HEADER);
      Cursor->PackageEnd += HiiPackageLength(Package);
      continue;
    }
    const UINT8 *OpCode = Cursor->Forms + Cursor->At;
    UINT32 Left = Cursor->PackageEnd - Cursor->At;
    if (Left < sizeof(EFI_IFR_OP_HEADER) || IfrLength(OpCode) < sizeof(EFI_IFR_OP_HEADER) ||
        IfrLength(OpCode) > Left) {
      Cursor->At = Cursor->PackageEnd;
      continue;
    }
    Cursor->At += IfrLength(OpCode);
    return OpCode;
  }
}
