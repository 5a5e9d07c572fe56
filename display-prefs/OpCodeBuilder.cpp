// IFR opcode buffers. Storage grows by the request plus OPCODE_HANDLE_GROWTH,
// and positions are kept as offsets while it may move.
#include "display-prefs/OpCodeBuilder.h"

#include "display-prefs/DriverGuids.h"
#include "display-prefs/DxeServices.h"
#include "support/BaseMemory.h"
#include "support/Debug.h"

namespace {

// The label extension after the GUID: kind 0, then the 16-bit number, unaligned.
constexpr UINT8 LabelKind = 0x00;
constexpr UINTN LabelExtensionSize = 3;
constexpr UINTN OneOfNumericSize4Length = 26;  // fixed part plus three 4-byte numbers
constexpr UINTN OneOfOptionLength = 10;        // option with a 4-byte value

}  // namespace

OpCodeHandle *OpCodeHandleNew(void) {
  OpCodeHandle *Handle = (OpCodeHandle *)PoolAlloc(sizeof(OpCodeHandle));
  if (Handle == nullptr) {
    return nullptr;
  }
  Handle->Bytes = (UINT8 *)PoolAlloc(OPCODE_HANDLE_GROWTH);
  if (Handle->Bytes == nullptr) {
    PoolFree(Handle);
    return nullptr;
  }
  Handle->Capacity = OPCODE_HANDLE_GROWTH;
  Handle->Used = 0;
  return Handle;
}

// The parameter carries the name that the assertion report shows.
void OpCodeHandleFree(struct OpCodeHandle *OpCodeHandle) {
  ASSERT(OpCodeHandle != NULL);
  if (OpCodeHandle == nullptr) {
    return;  // only reached if a debugger releases the assertion
  }
  if (OpCodeHandle->Bytes != nullptr) {
    PoolFree(OpCodeHandle->Bytes);
  }
  PoolFree(OpCodeHandle);
}

UINT8 *OpCodeHandleReserve(struct OpCodeHandle *OpCodeHandle, UINTN Size) {
  ASSERT(OpCodeHandle != NULL);
  if (OpCodeHandle == nullptr) {
    return nullptr;  // only reached if a debugger releases the assertion
  }
  struct OpCodeHandle *Handle = OpCodeHandle;
  if (Handle->Bytes == nullptr || Handle->Used + Size > Handle->Capacity) {
    UINT8 *Buffer = (UINT8 *)PoolAllocZero(Handle->Capacity + Size + OPCODE_HANDLE_GROWTH);
    if (Buffer != nullptr && Handle->Bytes != nullptr) {
      MemCopy(Buffer, Handle->Bytes, Handle->Capacity);
      PoolFree(Handle->Bytes);
    }
    ASSERT(Buffer != NULL);
    if (Buffer == nullptr) {
      // Only reached if a debugger releases the assertion: the old storage
      // stays, nothing is lost and nothing is written.
      return nullptr;
    }
    Handle->Bytes = Buffer;
    Handle->Capacity += Size + OPCODE_HANDLE_GROWTH;
  }
  UINT8 *Position = Handle->Bytes + Handle->Used;
  Handle->Used += Size;
  return Position;
}

void OpCodeHandleAppend(OpCodeHandle *Handle, const OpCodeHandle *RawOpCodeHandle) {
  ASSERT(RawOpCodeHandle != NULL);
  if (RawOpCodeHandle == nullptr) {
    return;  // only reached if a debugger releases the assertion
  }
  const UINT8 *RawBuffer = RawOpCodeHandle->Bytes;
  ASSERT(RawBuffer != NULL);
  if (RawBuffer == nullptr) {
    return;  // only reached if a debugger releases the assertion
  }
  UINTN Size = RawOpCodeHandle->Used;
  UINT8 *Position = OpCodeHandleReserve(Handle, Size);
  if (Position != nullptr) {
    MemCopy(Position, RawBuffer, Size);
  }
}

UINT8 *EmitOpCode(OpCodeHandle *Handle, void *Template, UINT8 OpCode, UINTN OpCodeSize,
                  UINTN ExtensionSize, UINT8 Scope) {
  ASSERT((OpCodeSize + ExtensionSize) <= 0x7F);
  if (OpCodeSize + ExtensionSize > EFI_IFR_LENGTH_MASK) {
    return nullptr;  // only reached if a debugger releases the assertion
  }
  EFI_IFR_OP_HEADER *Header = (EFI_IFR_OP_HEADER *)Template;
  Header->OpCode = OpCode;
  Header->Length = (UINT8)(((OpCodeSize + ExtensionSize) & EFI_IFR_LENGTH_MASK) | (Scope << 7));
  UINT8 *Position = OpCodeHandleReserve(Handle, OpCodeSize + ExtensionSize);
  if (Position != nullptr) {
    MemCopy(Position, Template, OpCodeSize);
  }
  return Position;
}

UINT8 *EmitGuidLabel(OpCodeHandle *Handle, UINT16 LabelNumber) {
  EFI_IFR_GUID Label;
  MemZero(&Label, sizeof(Label));
  Label.Guid = LabelExtensionGuid;
  UINT8 *Position =
      EmitOpCode(Handle, &Label, EFI_IFR_GUID_OP, sizeof(Label), LabelExtensionSize, 0);
  if (Position != nullptr) {
    Position[sizeof(Label)] = LabelKind;
    Position[sizeof(Label) + 1] = (UINT8)LabelNumber;
    Position[sizeof(Label) + 2] = (UINT8)(LabelNumber >> 8);
  }
  return Position;
}

UINT8 *EmitOneOfOption(OpCodeHandle *Handle, EFI_STRING_ID Text, UINT64 Value) {
  EFI_IFR_ONE_OF_OPTION Option;
  MemZero(&Option, sizeof(Option));
  Option.Option = Text;
  Option.Flags = 0;
  Option.Type = EFI_IFR_TYPE_NUM_SIZE_32;
  Option.Value.u32 = (UINT32)Value;
  return EmitOpCode(Handle, &Option, EFI_IFR_ONE_OF_OPTION_OP, OneOfOptionLength, 0, 0);
}

UINT8 *EmitOneOf(OpCodeHandle *Handle, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                 UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                 UINT8 OneOfFlags, const OpCodeHandle *OptionsOpCodeHandle) {
  ASSERT(OptionsOpCodeHandle != NULL);
  if (OptionsOpCodeHandle == nullptr || Handle == nullptr) {
    return nullptr;  // only reached if a debugger releases the assertion
  }
  EFI_IFR_ONE_OF OneOf;
  MemZero(&OneOf, sizeof(OneOf));
  OneOf.Question.Header.Prompt = Prompt;
  OneOf.Question.Header.Help = Help;
  OneOf.Question.QuestionId = QuestionId;
  OneOf.Question.VarStoreId = VarStoreId;
  OneOf.Question.VarStoreInfo = VarOffset;
  OneOf.Question.Flags = QuestionFlags;
  OneOf.Flags = OneOfFlags;
  UINTN Offset = Handle->Used;
  if (EmitOpCode(Handle, &OneOf, EFI_IFR_ONE_OF_OP, OneOfNumericSize4Length, 0, 1) == nullptr) {
    return nullptr;
  }
  UINTN OptionsEnd = Handle->Used + OptionsOpCodeHandle->Used;
  OpCodeHandleAppend(Handle, OptionsOpCodeHandle);
  if (Handle->Used != OptionsEnd || EmitEnd(Handle) == nullptr) {
    return nullptr;
  }
  return Handle->Bytes + Offset;
}

UINT8 *EmitEnd(OpCodeHandle *Handle) {
  EFI_IFR_END End;
  return EmitOpCode(Handle, &End, EFI_IFR_END_OP, sizeof(End), 0, 0);
}
