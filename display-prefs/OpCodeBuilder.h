// A growable buffer of IFR opcodes and the few opcodes the driver emits.
#pragma once
#include "efi/Ifr.h"

#define OPCODE_HANDLE_GROWTH 512

struct OpCodeHandle {
  UINT8 *Bytes;
  UINTN Capacity;
  UINTN Used;
};

OpCodeHandle *OpCodeHandleNew(void);
void OpCodeHandleFree(OpCodeHandle *Handle);
// Null when the storage could not be enlarged (after the assertion report).
UINT8 *OpCodeHandleReserve(OpCodeHandle *Handle, UINTN Size);
void OpCodeHandleAppend(OpCodeHandle *Handle, const OpCodeHandle *RawOpCodeHandle);

UINT8 *EmitOpCode(OpCodeHandle *Handle, void *Template, UINT8 OpCode, UINTN OpCodeSize,
                  UINTN ExtensionSize, UINT8 Scope);
UINT8 *EmitGuidLabel(OpCodeHandle *Handle, UINT16 LabelNumber);
UINT8 *EmitOneOfOption(OpCodeHandle *Handle, EFI_STRING_ID Text, UINT64 Value);
UINT8 *EmitOneOf(OpCodeHandle *Handle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                 UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                 UINT8 OneOfFlags, const OpCodeHandle *OptionsOpCodeHandle);
UINT8 *EmitEnd(OpCodeHandle *Handle);
