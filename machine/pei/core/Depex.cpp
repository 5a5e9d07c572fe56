// Evaluation of a PEI dependency expression.
#include "machine/pei/core/Depex.h"

#include "support/BaseMemory.h"

namespace {

// Runs the expression as a postfix program: operands push booleans, operators replace them with
// their result, and END accepts exactly one remaining value. Any rule broken on the way ends the
// evaluation through Malformed, which builds a fresh verdict, so a missing PPI noted earlier is
// not carried into it.
DepexVerdict Malformed(const CHAR8 *Why, UINTN At) {
  DepexVerdict Verdict = {};
  Verdict.Result = DepexMalformed;
  Verdict.Why = Why;
  Verdict.At = At;
  return Verdict;
}

}  // namespace

DepexVerdict EvaluateDepex(const UINT8 *Code, UINTN Size, PpiInstalledFunction Installed) {
  DepexVerdict Verdict = {};
  // Only an absent expression is true by default; a non-null Code with Size 0 falls through to "no
  // END".
  if (Code == nullptr && Size == 0) {
    Verdict.Result = DepexTrue;
    return Verdict;
  }
  BOOLEAN Stack[DEPEX_STACK_DEPTH];
  UINTN Depth = 0;
  UINTN At = 0;
  while (At < Size) {
    UINT8 Op = Code[At];
    switch (Op) {
      case EFI_DEP_PUSH: {
        // A PUSH takes 17 bytes, the opcode and a 16-byte GUID. At is below Size here, so the
        // subtraction cannot wrap.
        if (Size - At < 1 + sizeof(EFI_GUID)) return Malformed("PUSH without a whole GUID", At);
        if (Depth == DEPEX_STACK_DEPTH) return Malformed("stack too deep", At);
        EFI_GUID Guid;
        MemCopy(&Guid, Code + At + 1, sizeof(Guid));
        BOOLEAN Present = Installed(&Guid);
        // Noted even if the whole expression turns out true, as with a PUSH of an absent PPI
        // followed by NOT. Read HasMissing together with Result.
        if (!Present && !Verdict.HasMissing) {
          Verdict.HasMissing = TRUE;
          GuidCopy(&Verdict.Missing, &Guid);
        }
        Stack[Depth++] = Present;
        At += 1 + sizeof(EFI_GUID);
        // At is already past the GUID, so the At++ below the switch must be skipped.
        continue;
      }
      case EFI_DEP_TRUE:
      case EFI_DEP_FALSE:
        if (Depth == DEPEX_STACK_DEPTH) return Malformed("stack too deep", At);
        Stack[Depth++] = Op == EFI_DEP_TRUE;
        break;
      case EFI_DEP_AND:
      case EFI_DEP_OR:
        if (Depth < 2) return Malformed("AND or OR with fewer than two operands", At);
        Depth--;
        // Depth has dropped by one, so Stack[Depth] is the second operand. For TRUE, FALSE, AND it
        // goes from 2 to 1 and Stack[0] becomes FALSE.
        Stack[Depth - 1] = Op == EFI_DEP_AND ? (Stack[Depth - 1] && Stack[Depth]) : (Stack[Depth - 1] || Stack[Depth]);
        break;
      case EFI_DEP_NOT:
        if (Depth < 1) return Malformed("NOT without an operand", At);
        Stack[Depth - 1] = !Stack[Depth - 1];
        break;
      case EFI_DEP_END:
        if (At + 1 != Size) return Malformed("bytes after END", At);
        if (Depth != 1) return Malformed("END with other than one value on the stack", At);
        Verdict.Result = Stack[0] ? DepexTrue : DepexFalse;
        return Verdict;
      case EFI_DEP_BEFORE:
      case EFI_DEP_AFTER:
      case EFI_DEP_SOR:
        return Malformed("BEFORE, AFTER and SOR are not PEI opcodes", At);
      default:
        return Malformed("unknown opcode", At);
    }
    At++;
  }
  return Malformed("no END", At);
}
