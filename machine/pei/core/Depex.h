// PEI dependency expressions: the standard's opcodes evaluated on a stack of
// booleans, each PUSH asking whether its PPI is installed.
#pragma once
#include "efi/Types.h"

#define EFI_DEP_BEFORE 0x00
#define EFI_DEP_AFTER 0x01
#define EFI_DEP_PUSH 0x02
#define EFI_DEP_AND 0x03
#define EFI_DEP_OR 0x04
#define EFI_DEP_NOT 0x05
#define EFI_DEP_TRUE 0x06
#define EFI_DEP_FALSE 0x07
#define EFI_DEP_END 0x08
#define EFI_DEP_SOR 0x09
#define DEPEX_STACK_DEPTH 16

enum DepexResult { DepexTrue, DepexFalse, DepexMalformed };

struct DepexVerdict {
  DepexResult Result;
  // DepexFalse: the first PUSHed PPI that is not installed, when there is one.
  BOOLEAN HasMissing;
  EFI_GUID Missing;
  // DepexMalformed: what is wrong, and at which byte.
  const CHAR8 *Why;
  UINTN At;
};

typedef BOOLEAN (*PpiInstalledFunction)(const EFI_GUID *Guid);

// Evaluates Size bytes of Code. Malformed: an unknown opcode, BEFORE, AFTER or
// SOR (not PEI opcodes), a PUSH cut short, an operator short of operands, a
// stack deeper than DEPEX_STACK_DEPTH, no END, bytes after END, or END with
// other than one value on the stack. A PEIM without an expression (Size 0 and
// Code null) can run at once.
DepexVerdict EvaluateDepex(const UINT8 *Code, UINTN Size, PpiInstalledFunction Installed);
