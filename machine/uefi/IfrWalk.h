// Test-only HII layer (HiiLayer.efi): the opcodes of the forms packages it holds.
#pragma once
#include "efi/Ifr.h"
#include "machine/uefi/FormsDatabase.h"

// Walks the opcodes of a held list's forms packages in order. An opcode
// shorter than its header or longer than what is left of its package ends
// the walk of that package.
struct IfrCursor {
  const UINT8 *Forms;
  UINT32 Length;
  UINT32 PackageEnd;
  UINT32 At;
};

void IfrStart(IfrCursor *Cursor, const HeldList *List);
// The next opcode (its header first), or null after the last.
const UINT8 *IfrNext(IfrCursor *Cursor);
// The opcode's length (bits 0-6 of its second byte).
inline UINT32 IfrLength(const UINT8 *OpCode) { return OpCode[1] & EFI_IFR_LENGTH_MASK; }
