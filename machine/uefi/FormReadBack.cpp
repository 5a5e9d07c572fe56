/*
 * Prints the held forms as an indented outline, with the current values the drivers report. One
 * export supplies the configuration text for all lists, and each list is then walked once, opcode
 * by opcode, with its state kept in a ReadBack. A varstore opcode turns its part of the text into
 * a block of bytes, and the questions after it look up their values there, so a varstore has to
 * precede its questions. Scope bits and end opcodes drive both the indentation and the tracking of
 * which one-of an option belongs to.
 */
#include "machine/uefi/FormReadBack.h"

#include "machine/uefi/ConfigRouting.h"
#include "machine/uefi/ConfigStrings.h"
#include "machine/uefi/FormsDatabase.h"
#include "machine/uefi/HelperConsole.h"
#include "machine/uefi/HelperPool.h"
#include "machine/uefi/IfrWalk.h"
#include "support/BaseMemory.h"

namespace {

constexpr EFI_GUID LabelGuid = {
    0x0F0B1735, 0x87A0, 0x4193, {0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE}};
constexpr UINTN MaxVarStores = 4;
constexpr UINTN TextChars = 64;

// Byte offsets inside the opcodes read here (all after the 2-byte header).
constexpr UINTN QuestionPrompt = 2, QuestionId = 6, QuestionVarStore = 8, QuestionOffset = 10,
                QuestionFlags = 12, QuestionEnd = 13;

// An entry is kept even when its block could not be read, and its questions are then printed
// without a value.
struct VarStore {
  UINT16 Id;
  UINT16 Size;
  UINT8 *Block;  // its bytes as the driver reported them; null when not read
};

// Lives for one list. It owns the blocks in Stores, which PrintList frees, while Results is
// borrowed from PrintHeldForms and shared by all lists.
struct ReadBack {
  const EFI_HII_STRING_PROTOCOL *Strings;
  EFI_HII_HANDLE Handle;
  CHAR8 Language[16];
  EFI_STRING Results;  // ExportConfig's answer
  VarStore Stores[MaxVarStores];
  UINTN StoreCount;
  // Number of scopes open around the current opcode.
  UINTN Depth;
  BOOLEAN InOneOf;     // inside a one-of whose value was read
  UINTN OneOfDepth;    // the depth of its scope
  UINT64 OneOfValue;
};

void Indent(const ReadBack *R) {
  HelperPrint("HiiLayer: ");
  for (UINTN Level = 0; Level < R->Depth; Level++) {
    HelperPrint("  ");
  }
}

// The first language of the list, or an empty string.
void FirstLanguage(ReadBack *R) {
  CHAR8 Languages[64];
  UINTN Size = sizeof(Languages);
  // Cleared first, so a failed call leaves an empty string rather than stale bytes.
  R->Language[0] = '\0';
  if (EFI_ERROR(R->Strings->GetLanguages(R->Strings, R->Handle, Languages, &Size))) {
    return;
  }
  UINTN Length = 0;
  // The list separates languages with semicolons, so \"en-US;de\" yields \"en-US\". A longer name
  // is cut at 15 characters to leave room for the terminator.
  while (Length + 1 < sizeof(R->Language) && Length < Size && Languages[Length] != '\0' &&
         Languages[Length] != ';') {
    R->Language[Length] = Languages[Length];
    Length++;
  }
  R->Language[Length] = '\0';
}

// A string that cannot be fetched, for instance because it does not fit 64 characters with its
// terminator, is shown as its id and the error, and the outline goes on.
void PrintString(const ReadBack *R, EFI_STRING_ID Id) {
  CHAR16 Text[TextChars];
  UINTN Size = sizeof(Text);
  EFI_STATUS Status =
      R->Strings->GetString(R->Strings, R->Language, R->Handle, Id, Text, &Size, nullptr);
  if (EFI_ERROR(Status)) {
    HelperPrint("<string %u: %r>", (UINTN)Id, Status);
  } else {
    HelperPrint("\"%s\"", Text);
  }
}

// The ConfigResp in the results whose header names this varstore, into its block.
void ReadVarStore(ReadBack *R, const UINT8 *OpCode) {
  // A fifth varstore is ignored, which costs the values of its questions but not their lines.
  if (R->StoreCount == MaxVarStores || IfrLength(OpCode) <= sizeof(EFI_IFR_VARSTORE) - 1) {
    return;
  }
  VarStore *Store = &R->Stores[R->StoreCount++];
  Store->Id = LoadUnaligned16(OpCode + __builtin_offsetof(EFI_IFR_VARSTORE, VarStoreId));
  Store->Size = LoadUnaligned16(OpCode + __builtin_offsetof(EFI_IFR_VARSTORE, Size));
  Store->Block = nullptr;
  const CHAR8 *Name = (const CHAR8 *)OpCode + __builtin_offsetof(EFI_IFR_VARSTORE, Name);
  EFI_GUID Guid;
  MemCopy(&Guid, OpCode + __builtin_offsetof(EFI_IFR_VARSTORE, Guid), sizeof(Guid));
  // Results joins many responses with '&', so a header can start only at the beginning or just
  // after an '&'. Elements in between fail ReadConfigHeader and are passed over. With null Results
  // the loop does not run and the block stays null.
  for (const CHAR16 *At = R->Results; At != nullptr && *At != 0; At++) {
    ConfigHeader Header;
    if ((At != R->Results && At[-1] != '&') || !ReadConfigHeader(At, &Header) ||
        !GuidEqual(&Header.Guid, &Guid) || !HeaderNameIs(&Header, Name)) {
      continue;
    }
    // A varstore of size 0 still asks for one byte, so the request is never for an empty buffer.
    UINT8 *Block = (UINT8 *)HelperAllocate(Store->Size == 0 ? 1 : Store->Size);
    UINTN BlockSize = Store->Size;
    EFI_STRING Progress = nullptr;
    if (Block != nullptr) {
      MemZero(Block, Store->Size);
      // At may be in the middle of the joined text, which works because the conversion stops at
      // the next \"&GUID=\". A response reaching beyond the declared size fails here and is
      // logged, and the block is dropped.
      EFI_STATUS Status = mConfigRouting.ConfigToBlock(&mConfigRouting, At, Block, &BlockSize,
                                                       &Progress);
      if (EFI_ERROR(Status)) {
        HelperPrint("HiiLayer: ConfigToBlock of varstore \"%a\": %r\r\n", Name, Status);
        HelperFree(Block);
        Block = nullptr;
      }
    }
    Store->Block = Block;
    return;
  }
}

// The Width bytes of a question's value, or null when its varstore was not read.
const UINT8 *ValueOf(const ReadBack *R, const UINT8 *OpCode, UINTN Width) {
  UINT16 Id = LoadUnaligned16(OpCode + QuestionVarStore);
  UINT16 Offset = LoadUnaligned16(OpCode + QuestionOffset);
  for (UINTN Index = 0; Index < R->StoreCount; Index++) {
    const VarStore *Store = &R->Stores[Index];
    // The whole value has to lie inside the block: with size 10 and offset 8, width 2 is accepted
    // and width 4 is not. The pointer returned stays valid until PrintList frees the blocks.
    if (Store->Id == Id && Store->Block != nullptr && (UINT32)Offset + Width <= Store->Size) {
      return Store->Block + Offset;
    }
  }
  return nullptr;
}

// Reads the bytes as little-endian, so 34 12 gives 0x1234. Going from the last byte down avoids
// any need for alignment.
UINT64 Number(const UINT8 *Bytes, UINTN Width) {
  UINT64 Value = 0;
  for (UINTN Index = Width; Index > 0; Index--) {
    Value = (Value << 8) | Bytes[Index - 1];
  }
  return Value;
}

// The width of a one-of's value from its flags, of an option's from its type.
UINTN NumberWidth(UINT8 SizeCode) { return (UINTN)1 << (SizeCode & 3); }

void PrintQuestion(const ReadBack *R, const UINT8 *OpCode, const CHAR8 *Kind) {
  Indent(R);
  HelperPrint("%a question %u ", Kind, (UINTN)LoadUnaligned16(OpCode + QuestionId));
  PrintString(R, LoadUnaligned16(OpCode + QuestionPrompt));
}

void PrintStringQuestion(const ReadBack *R, const UINT8 *OpCode) {
  PrintQuestion(R, OpCode, "string");
  // This byte holds the question's maximum length in characters, which also fixes how much storage
  // it takes in the varstore.
  UINTN MaxChars = IfrLength(OpCode) > QuestionEnd + 1 ? OpCode[QuestionEnd + 1] : 0;
  CHAR16 Text[TextChars] = {};
  const UINT8 *Value = ValueOf(R, OpCode, MaxChars * sizeof(CHAR16));
  if (Value != nullptr) {
    // The lookup above covers the full storage, up to 255 characters, but at most 63 are copied so
    // that Text keeps a terminator.
    MemCopy(Text, Value, (MaxChars < TextChars ? MaxChars : TextChars - 1) * sizeof(CHAR16));
    Text[TextChars - 1] = 0;
    HelperPrint(" = \"%s\"", Text);
  }
  HelperPrint("%a\r\n", (OpCode[QuestionFlags] & EFI_IFR_FLAG_READ_ONLY) ? " (read-only)" : "");
}

void PrintOneOf(ReadBack *R, const UINT8 *OpCode) {
  PrintQuestion(R, OpCode, "one-of");
  // The low two bits of the flags select the width: 0, 1, 2 and 3 give 1, 2, 4 and 8 bytes.
  UINTN Width = NumberWidth(OpCode[QuestionEnd]);
  const UINT8 *Value = ValueOf(R, OpCode, Width);
  R->InOneOf = Value != nullptr;
  // PrintList raises the depth after this call returns, so the one-of's options and its end opcode
  // are seen one level deeper than the one-of itself.
  R->OneOfDepth = R->Depth + 1;
  if (Value != nullptr) {
    R->OneOfValue = Number(Value, Width);
    HelperPrint(" = %Lu", R->OneOfValue);
  }
  HelperPrint("\r\n");
}

void PrintOption(const ReadBack *R, const UINT8 *OpCode) {
  UINTN Width = NumberWidth(OpCode[5]);
  // Six bytes come before the value, so a 1-byte option needs at least 7 bytes and an 8-byte one
  // 14.
  if (IfrLength(OpCode) < 6 + Width) {
    return;
  }
  UINT64 Value = Number(OpCode + 6, Width);
  Indent(R);
  HelperPrint("option %Lu ", Value);
  PrintString(R, LoadUnaligned16(OpCode + 2));
  // OneOfValue keeps its last number after a one-of closes, so InOneOf has to be tested as well.
  HelperPrint("%a\r\n", R->InOneOf && Value == R->OneOfValue ? " (current)" : "");
}

void PrintOpCode(ReadBack *R, const UINT8 *OpCode) {
  UINT32 Length = IfrLength(OpCode);
  switch (OpCode[0]) {
    case EFI_IFR_FORM_SET_OP:
      // The length tests in this switch make sure the fields read below them lie inside the
      // opcode. One that is too short is skipped without a message, though its scope bit still
      // counts in PrintList.
      if (Length >= 22) {
        EFI_GUID Guid;
        MemCopy(&Guid, OpCode + 2, sizeof(Guid));
        Indent(R);
        HelperPrint("form set %g ", &Guid);
        PrintString(R, LoadUnaligned16(OpCode + 18));
        HelperPrint("\r\n");
      }
      break;
    case EFI_IFR_VARSTORE_OP:
      ReadVarStore(R, OpCode);
      break;
    case EFI_IFR_FORM_OP:
      if (Length >= sizeof(EFI_IFR_FORM)) {
        Indent(R);
        HelperPrint("form %u ", (UINTN)LoadUnaligned16(OpCode + 2));
        PrintString(R, LoadUnaligned16(OpCode + 4));
        HelperPrint("\r\n");
      }
      break;
    case EFI_IFR_STRING_OP:
      if (Length > QuestionEnd + 1) PrintStringQuestion(R, OpCode);
      break;
    case EFI_IFR_ONE_OF_OP:
      if (Length > QuestionEnd) PrintOneOf(R, OpCode);
      break;
    case EFI_IFR_ONE_OF_OPTION_OP:
      PrintOption(R, OpCode);
      break;
    case EFI_IFR_ACTION_OP:
      if (Length >= QuestionEnd) {
        PrintQuestion(R, OpCode, "action");
        HelperPrint("\r\n");
      }
      break;
    case EFI_IFR_GUID_OP:
      if (Length >= 21) {
        EFI_GUID Guid;
        MemCopy(&Guid, OpCode + 2, sizeof(Guid));
        // Other vendor opcodes share this opcode number, so both the GUID and the zero in byte 18
        // are needed to recognize a label. Its number is in bytes 19 and 20.
        if (GuidEqual(&Guid, &LabelGuid) && OpCode[18] == 0) {
          Indent(R);
          HelperPrint("label %u\r\n", (UINTN)LoadUnaligned16(OpCode + 19));
        }
      }
      break;
    default:
      break;
  }
}

void PrintList(const EFI_HII_STRING_PROTOCOL *Strings, const HeldList *List,
               EFI_STRING Results) {
  ReadBack R = {};
  R.Strings = Strings;
  R.Handle = List->Handle;
  R.Results = Results;
  FirstLanguage(&R);
  IfrCursor Cursor;
  IfrStart(&Cursor, List);
  for (const UINT8 *OpCode; (OpCode = IfrNext(&Cursor));) {
    if (OpCode[0] == EFI_IFR_END_OP) {
      // Compared before the depth drops. For a one-of at depth 2, OneOfDepth is 3: an end at depth
      // 4 closes something nested in an option, and the end at depth 3 closes the one-of.
      if (R.InOneOf && R.Depth == R.OneOfDepth) {
        R.InOneOf = FALSE;
      }
      // A surplus end opcode leaves the depth at 0, where an unsigned decrement would wrap and
      // make Indent print almost without end.
      R.Depth -= R.Depth == 0 ? 0 : 1;
      continue;
    }
    PrintOpCode(&R, OpCode);
    // Raised after printing, so an opcode appears at its own level and its contents one step
    // further in.
    if (OpCode[1] & EFI_IFR_SCOPE_BIT) {
      R.Depth++;
    }
  }
  for (UINTN Index = 0; Index < R.StoreCount; Index++) {
    HelperFree(R.Stores[Index].Block);
  }
}

}  // namespace

void PrintHeldForms(const EFI_HII_STRING_PROTOCOL *Strings) {
  EFI_STRING Results = nullptr;
  // A failure does not stop the printing. Results is then still null, and the outline appears
  // without values.
  EFI_STATUS Status = mConfigRouting.ExportConfig(&mConfigRouting, &Results);
  HelperPrint("HiiLayer: ExportConfig = %r\r\n", Status);
  UINTN Lists = 0;
  // Lists is both the index and, once the loop ends, the number of lists found.
  for (const HeldList *List; (List = HeldListAt(Lists)); Lists++) {
    PrintList(Strings, List, Results);
  }
  if (Lists == 0) {
    HelperPrint("HiiLayer: no forms held\r\n");
  }
  HelperFree(Results);
}
