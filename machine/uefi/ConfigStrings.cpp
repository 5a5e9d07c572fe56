/*
 * Parses configuration strings and converts between them and a block of bytes. Small readers take
 * a literal or a number and advance the text pointer, and the header and element parsers are built
 * from them. Both conversions go over the string twice: the first pass validates each element and
 * works out the size, the second does the copying and relies on that validation. Parsed headers
 * and elements hold pointers into the input string, so it must stay alive and unchanged while they
 * are used.
 */
#include "machine/uefi/ConfigStrings.h"

#include "machine/uefi/HelperPool.h"
#include "support/BaseMemory.h"

namespace {

// Longer results are refused: no configuration of a form comes near it.
constexpr UINT64 MaxResultChars = 0x100000;

INTN HexDigit(CHAR16 Char) {
  if (Char >= '0' && Char <= '9') return Char - '0';
  if (Char >= 'a' && Char <= 'f') return Char - 'a' + 10;
  if (Char >= 'A' && Char <= 'F') return Char - 'A' + 10;
  return -1;
}

// Text starts with the ASCII Literal; the end of Text stops the comparison.
BOOLEAN StartsWith(const CHAR16 *Text, const CHAR8 *Literal) {
  for (; *Literal != '\0'; Text++, Literal++) {
    if (*Text != (CHAR16)*Literal) {
      return FALSE;
    }
  }
  return TRUE;
}

// Characters up to the next '&' or the end.
UINTN RunLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0 && Text[Length] != '&') {
    Length++;
  }
  return Length;
}

// An empty run counts as hex, so callers that need at least one digit check the length themselves.
BOOLEAN AllHex(const CHAR16 *Text, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (HexDigit(Text[Index]) < 0) {
      return FALSE;
    }
  }
  return TRUE;
}

// A number of 1 to 8 hex digits, up to the next '&' or the end; advances Text.
BOOLEAN TakeNumber(const CHAR16 **Text, UINT32 *Value) {
  // Eight digits are the most a UINT32 holds. The text \"1f\" gives 1 after the first digit and
  // 0x1f after the second.
  UINTN Length = RunLength(*Text);
  if (Length == 0 || Length > 8 || !AllHex(*Text, Length)) {
    return FALSE;
  }
  *Value = 0;
  for (UINTN Index = 0; Index < Length; Index++) {
    *Value = (*Value << 4) | (UINT32)HexDigit((*Text)[Index]);
  }
  *Text += Length;
  return TRUE;
}

// On a mismatch Text does not move, so the caller can still point at what it failed to read.
BOOLEAN TakeLiteral(const CHAR16 **Text, const CHAR8 *Literal) {
  if (!StartsWith(*Text, Literal)) {
    return FALSE;
  }
  *Text += AsciiStringLength(Literal);
  return TRUE;
}

// Elements begin with \"&OFFSET=\", so a \"&GUID=\" here can be told apart as the start of the
// next configuration.
BOOLEAN AtConfigEnd(const CHAR16 *Text) { return *Text == 0 || StartsWith(Text, "&GUID="); }

struct Element {
  const CHAR16 *At;     // its "&OFFSET"
  UINT32 Offset;
  UINT32 Width;
  const CHAR16 *Value;  // hex digits of VALUE, ValueDigits long (responses only)
  UINTN ValueDigits;
  const CHAR16 *End;
};

// One element at Text; FALSE when it is not well formed. A VALUE may have at
// most two digits per byte of the width.
BOOLEAN ReadElement(const CHAR16 *Text, BOOLEAN WithValue, Element *Out) {
  Out->At = Text;
  // A zero width is refused, so each accepted element covers at least one byte.
  if (!TakeLiteral(&Text, "&OFFSET=") || !TakeNumber(&Text, &Out->Offset) ||
      !TakeLiteral(&Text, "&WIDTH=") || !TakeNumber(&Text, &Out->Width) || Out->Width == 0) {
    return FALSE;
  }
  if (WithValue) {
    if (!TakeLiteral(&Text, "&VALUE=")) {
      return FALSE;
    }
    Out->Value = Text;
    Out->ValueDigits = RunLength(Text);
    // The product is taken in 64 bits because a width near the UINT32 limit would wrap. Fewer
    // digits are accepted and stand for a number with leading zeros: width 2 with VALUE=5 means
    // the bytes 05 00.
    if (Out->ValueDigits == 0 || Out->ValueDigits > 2 * (UINT64)Out->Width ||
        !AllHex(Text, Out->ValueDigits)) {
      return FALSE;
    }
    Text += Out->ValueDigits;
  }
  Out->End = Text;
  return TRUE;
}

// The sum is 64 bits wide; in 32 bits, offset 0xFFFFFFFF plus width 1 would wrap to 0 and pass.
BOOLEAN InBlock(const Element *E, UINTN BlockSize) {
  return (UINT64)E->Offset + E->Width <= BlockSize;
}

CHAR16 *PutHexByte(CHAR16 *Out, UINT8 Byte) {
  *Out++ = (CHAR16)"0123456789abcdef"[Byte >> 4];
  *Out++ = (CHAR16)"0123456789abcdef"[Byte & 0xF];
  return Out;
}

CHAR16 *PutText(CHAR16 *Out, const CHAR16 *From, const CHAR16 *To) {
  while (From < To) {
    *Out++ = *From++;
  }
  return Out;
}

}  // namespace

// Fills Header as it goes, so after FALSE some members may be set and none should be used. An
// empty NAME or PATH is accepted.
BOOLEAN ReadConfigHeader(const CHAR16 *Text, ConfigHeader *Header) {
  if (!TakeLiteral(&Text, "GUID=") || RunLength(Text) != 2 * sizeof(EFI_GUID) ||
      !AllHex(Text, 2 * sizeof(EFI_GUID))) {
    return FALSE;
  }
  UINT8 *Guid = (UINT8 *)&Header->Guid;
  // The digit pairs are the GUID's bytes in memory order, not its usual printed form: on a
  // little-endian machine a first field of 0x0F0B1735 is spelled 35170b0f.
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++, Text += 2) {
    Guid[Index] = (UINT8)(HexDigit(Text[0]) << 4 | HexDigit(Text[1]));
  }
  if (!TakeLiteral(&Text, "&NAME=")) {
    return FALSE;
  }
  Header->Name = Text;
  Header->NameDigits = RunLength(Text);
  // Four digits make one character, so another count would leave a partial one for HeaderNameIs.
  if (Header->NameDigits % 4 != 0 || !AllHex(Text, Header->NameDigits)) {
    return FALSE;
  }
  Text += Header->NameDigits;
  if (!TakeLiteral(&Text, "&PATH=")) {
    return FALSE;
  }
  Header->Path = Text;
  Header->PathDigits = RunLength(Text);
  if (Header->PathDigits % 2 != 0 || !AllHex(Text, Header->PathDigits)) {
    return FALSE;
  }
  Header->End = Text + Header->PathDigits;
  return TRUE;
}

// Comparing the lengths first keeps the loop inside the NAME digits. ReadConfigHeader has already
// checked them as hex, so HexDigit cannot return -1 here.
BOOLEAN HeaderNameIs(const ConfigHeader *Header, const CHAR8 *Name) {
  UINTN Length = AsciiStringLength(Name);
  if (Header->NameDigits != 4 * Length) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    const CHAR16 *Digits = Header->Name + 4 * Index;
    UINT32 Char = 0;
    for (UINTN Digit = 0; Digit < 4; Digit++) {
      Char = (Char << 4) | (UINT32)HexDigit(Digits[Digit]);
    }
    // All 16 bits are compared, so 0041 matches 'A' but 0141 does not. The cast keeps a name byte
    // above 0x7F from being sign-extended.
    if (Char != (UINT8)Name[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN HeaderPathIs(const ConfigHeader *Header, const void *Path, UINTN Length) {
  if (Header->PathDigits != 2 * Length) {
    return FALSE;
  }
  const UINT8 *Bytes = (const UINT8 *)Path;
  for (UINTN Index = 0; Index < Length; Index++) {
    const CHAR16 *Digits = Header->Path + 2 * Index;
    // Comparing values rather than text makes the case of the digits irrelevant.
    if ((UINT8)(HexDigit(Digits[0]) << 4 | HexDigit(Digits[1])) != Bytes[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

// The result repeats the request's header and each element as written, with
// &VALUE= and the element's bytes after it. An element outside the block is
// EFI_DEVICE_ERROR with Progress at it.
EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *,
                                const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize,
                                EFI_STRING *Config, EFI_STRING *Progress) {
  if (Progress == nullptr || Config == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)ConfigRequest;
  if (ConfigRequest == nullptr || Block == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ConfigHeader Header;
  if (!ReadConfigHeader(ConfigRequest, &Header)) {
    return EFI_INVALID_PARAMETER;
  }
  // The one extra character is for the terminator.
  UINT64 Chars = (UINT64)(Header.End - ConfigRequest) + 1;
  const CHAR16 *At = Header.End;
  Element E;
  for (; !AtConfigEnd(At); At = E.End) {
    if (!ReadElement(At, FALSE, &E)) {
      *Progress = (EFI_STRING)At;
      return EFI_INVALID_PARAMETER;
    }
    if (!InBlock(&E, BlockSize)) {
      *Progress = (EFI_STRING)At;
      return EFI_DEVICE_ERROR;
    }
    // Seven is the length of \"&VALUE=\", and each byte takes two digits. The element
    // \"&OFFSET=0&WIDTH=2\" has 17 characters and so adds 17 + 7 + 4 = 28.
    Chars += (UINT64)(E.End - E.At) + 7 + 2 * (UINT64)E.Width;
    // Checked after each element, so the 64-bit total cannot wrap however long the request is.
    if (Chars > MaxResultChars) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  const CHAR16 *RequestEnd = At;
  CHAR16 *Out = (CHAR16 *)HelperAllocate((UINTN)Chars * sizeof(CHAR16));
  if (Out == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Config = Out;
  Out = PutText(Out, ConfigRequest, Header.End);
  for (At = Header.End; At != RequestEnd; At = E.End) {
    // The result needs no check, because the first pass accepted this same text. The call is
    // repeated just to fill E.
    ReadElement(At, FALSE, &E);
    Out = PutText(Out, E.At, E.End);
    for (const CHAR8 *Literal = "&VALUE="; *Literal != '\0'; Literal++) {
      *Out++ = (CHAR16)*Literal;
    }
    // Runs from the last byte down, since the value is written as one number with its high digits
    // first: bytes 34 12 come out as \"1234\".
    for (UINT32 Index = E.Width; Index > 0; Index--) {
      Out = PutHexByte(Out, Block[E.Offset + Index - 1]);
    }
  }
  *Out = 0;
  *Progress = (EFI_STRING)RequestEnd;
  return EFI_SUCCESS;
}

// Every element is checked before a byte is written: a malformed one is
// EFI_INVALID_PARAMETER with Progress at it and the block untouched; a block
// too small for them is EFI_BUFFER_TOO_SMALL with *BlockSize the size needed.
EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *ConfigResp,
                                UINT8 *Block, UINTN *BlockSize, EFI_STRING *Progress) {
  if (Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)ConfigResp;
  if (ConfigResp == nullptr || Block == nullptr || BlockSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ConfigHeader Header;
  if (!ReadConfigHeader(ConfigResp, &Header)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT64 Needed = 0;
  const CHAR16 *At = Header.End;
  Element E;
  for (; !AtConfigEnd(At); At = E.End) {
    if (!ReadElement(At, TRUE, &E)) {
      *Progress = (EFI_STRING)At;
      return EFI_INVALID_PARAMETER;
    }
    // The size needed is the furthest end of an element, not the sum of the widths. Offset 0 width
    // 2 together with offset 8 width 1 needs 9.
    if ((UINT64)E.Offset + E.Width > Needed) {
      Needed = (UINT64)E.Offset + E.Width;
    }
  }
  // *BlockSize changes only on this path, and a need larger than UINTN can hold is reported as its
  // maximum.
  if (Needed > *BlockSize) {
    *BlockSize = Needed > (UINTN)-1 ? (UINTN)-1 : (UINTN)Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  const CHAR16 *ResponseEnd = At;
  for (At = Header.End; At != ResponseEnd; At = E.End) {
    ReadElement(At, TRUE, &E);
    // The digits below are ORed in and may be fewer than the width, so old contents have to be
    // cleared first. Bytes that no element covers keep their values.
    MemZero(Block + E.Offset, E.Width);
    // Digits are taken from the right, the low half of a byte before the high half. For \"1234\",
    // 4 and then 3 make byte 0 0x34, and 2 and then 1 make byte 1 0x12.
    for (UINTN Digit = 0; Digit < E.ValueDigits; Digit++) {
      UINT8 Nibble = (UINT8)HexDigit(E.Value[E.ValueDigits - 1 - Digit]);
      Block[E.Offset + Digit / 2] |= (UINT8)(Nibble << (4 * (Digit % 2)));
    }
  }
  *Progress = (EFI_STRING)ResponseEnd;
  return EFI_SUCCESS;
}
