// The formatted print engine. Its directive language differs from the C
// library's in many details (uppercase hex for "x", status, GUID and time
// texts, CR LF translation, precision on texts); the tests pin each one.
#include "support/Print.h"

#include "support/BaseMemory.h"
#include "support/Debug.h"
#include "support/Pcd.h"
#include "support/Unaligned.h"

namespace {

// Directive flags; WIDE_OUTPUT (0x40) is the caller's and persists.
constexpr UINTN LeftJustify = 0x1;
constexpr UINTN SignPrefix = 0x2;
constexpr UINTN BlankPrefix = 0x4;
constexpr UINTN CommaGroups = 0x8;
constexpr UINTN LongArgument = 0x10;
constexpr UINTN ZeroFill = 0x20;
constexpr UINTN Hexadecimal = 0x80;
constexpr UINTN WidthGiven = 0x200;
constexpr UINTN WideText = 0x400;
constexpr UINTN PrecisionGiven = 0x800;

constexpr CHAR8 NullString[] = "<null string>";
constexpr CHAR8 NullGuid[] = "<null guid>";
constexpr CHAR8 NullTime[] = "<null time>";
constexpr CHAR8 LineBreak[] = "\r\n";
constexpr CHAR8 CarriageReturn[] = "\r";
constexpr CHAR8 DigitCharacters[] = "0123456789ABCDEF";

// The status texts back to back, each ended by its NUL: rows 0 to 5 are the
// success and warning codes 0 to 5, rows 6 to 38 the error codes 1 to 33.
// Stored without the padding of fixed-width rows, and found through StatusRows.
constexpr CHAR8 StatusTexts[] =
    "Success\0Warning Unknown Glyph\0Warning Delete Failure\0Warning Write Failure\0"
    "Warning Buffer Too Small\0Warning Stale Data\0"
    "Load Error\0Invalid Parameter\0Unsupported\0Bad Buffer Size\0Buffer Too Small\0"
    "Not Ready\0Device Error\0Write Protected\0Out of Resources\0Volume Corrupt\0"
    "Volume Full\0No Media\0Media changed\0Not Found\0Access Denied\0No Response\0"
    "No mapping\0Time out\0Not started\0Already started\0Aborted\0ICMP Error\0"
    "TFTP Error\0Protocol Error\0Incompatible Version\0Security Violation\0CRC Error\0"
    "End of Media\0Reserved (29)\0Reserved (30)\0End of File\0Invalid Language\0"
    "Compromised Data";
constexpr UINTN SuccessRows = 6;
constexpr UINTN ErrorRows = 33;

// Where each row of StatusTexts starts, counted out when the module is built.
struct StatusRowTable {
  UINT16 Start[SuccessRows + ErrorRows];
};
constexpr StatusRowTable CountStatusRows() {
  StatusRowTable Rows = {};
  UINTN Row = 1;
  for (UINTN Index = 0; Index + 1 < sizeof(StatusTexts); Index++) {
    if (StatusTexts[Index] == '\0') {
      Rows.Start[Row++] = (UINT16)(Index + 1);
    }
  }
  return Rows;
}
constexpr StatusRowTable StatusRows = CountStatusRows();
constexpr bool RowIs(UINTN Row, const CHAR8 *Text) {
  for (UINTN Index = 0;; Index++) {
    if (StatusTexts[StatusRows.Start[Row] + Index] != Text[Index]) {
      return false;
    }
    if (Text[Index] == '\0') {
      return true;
    }
  }
}
static_assert(RowIs(0, "Success") && RowIs(SuccessRows - 1, "Warning Stale Data") &&
                  RowIs(SuccessRows, "Load Error") && RowIs(SuccessRows + 13, "Not Found") &&
                  RowIs(SuccessRows + ErrorRows - 1, "Compromised Data"),
              "status rows");

// Stores Character Count times from Position, never at or past Limit.
UINT8 *FillOutput(UINT8 *Position, const UINT8 *Limit, INTN Count, UINTN Character,
                  UINTN CharacterSize) {
  for (INTN Index = 0; Index < Count && Position < Limit; Index++) {
    Position[0] = (UINT8)Character;
    if (CharacterSize == 2) {
      Position[1] = (UINT8)(Character >> 8);
    }
    Position += CharacterSize;
  }
  return Position;
}

// Stores one character at Position, which the caller has checked.
inline UINT8 *StoreCharacter(UINT8 *Position, UINTN Character, UINTN CharacterSize) {
  Position[0] = (UINT8)Character;
  if (CharacterSize == 2) {
    Position[1] = (UINT8)(Character >> 8);
  }
  return Position + CharacterSize;
}

// Stores the digit characters of Value after Text[0], least significant first,
// and returns their number (at least 1). Hexadecimal digits are the value's
// nibbles, the same remainders that dividing by 16 gives; decimal digits come
// from DivRem64By32.
UINTN StoreDigits(CHAR8 *Text, unsigned long long Value, UINT32 Radix) {
  UINTN Digits = 0;
  if (Radix == 16) {
    do {
      Text[++Digits] = DigitCharacters[(UINT32)Value & 0xF];
      Value >>= 4;
    } while (Value != 0);
    return Digits;
  }
  do {
    UINT32 Remainder;
    Value = DivRem64By32(Value, Radix, &Remainder);
    Text[++Digits] = DigitCharacters[Remainder];
  } while (Value != 0);
  return Digits;
}

// Reads one character of an argument text, 8-bit or 16-bit.
UINTN TextCharacter(const void *Text, UINTN Index, UINTN Flags) {
  if ((Flags & WideText) != 0) {
    return LoadUnaligned16((const UINT8 *)Text + Index * 2);
  }
  return ((const UINT8 *)Text)[Index];
}

const CHAR8 *StatusText(UINT32 Status, CHAR8 *Scratch) {
  if ((Status & EFI_ERROR_BIT) == 0 && Status <= 5) {
    return StatusTexts + StatusRows.Start[Status];
  }
  UINT32 Code = Status & ~EFI_ERROR_BIT;
  if ((Status & EFI_ERROR_BIT) != 0 && Code >= 1 && Code <= 33) {
    return StatusTexts + StatusRows.Start[SuccessRows - 1 + Code];
  }
  FormatAscii(Scratch, VALUE_TEXT_SIZE, "%08X", Status);
  return Scratch;
}

// A plain format character is a text of its own with no fill, so a run of them
// is stored as it stands. The run ends at "%", CR, LF or the terminator.
inline BOOLEAN BreaksLiteralRun(UINT8 Character) {
  return (BOOLEAN)(Character == '%' || Character == '\r' || Character == '\n' || Character == '\0');
}

constexpr UINT32 EveryByte = 0x01010101u;
constexpr UINT32 EveryHighBit = 0x80808080u;

// Non-zero when a byte of Word may end a run. XOR with 0x05 takes "%" to 0x20
// and every control code (NUL, LF and CR among them) below 0x20, while no
// other byte lands below 0x21; the borrow test then finds a byte below 0x21
// exactly when there is one.
inline UINT32 WordMayBreakRun(UINT32 Word) {
  const UINT32 Moved = Word ^ (EveryByte * 0x05);
  return (Moved - EveryByte * 0x21) & ~Moved & EveryHighBit;
}

// Stores the run of plain characters at Format, never at or past Limit, and
// returns the format position after the last one stored. 8-bit output moves
// sixteen characters per step while none of them can end the run.
const CHAR8 *StoreLiteralRun(const CHAR8 *Format, const CHAR8 *FormatEnd, UINT8 **Position,
                             const UINT8 *Limit, UINTN CharacterSize) {
  UINT8 *Out = *Position;
  const UINTN Room = (UINTN)(Limit - Out) / CharacterSize;
  const UINTN Left = (UINTN)(FormatEnd - Format);
  const CHAR8 *const Stop = Format + ((Room < Left) ? Room : Left);
  if (CharacterSize == 1) {
    while (Stop - Format >= 16) {
      const UNALIGNED_UINT32 *In = (const UNALIGNED_UINT32 *)Format;
      const UINT32 W0 = In[0], W1 = In[1], W2 = In[2], W3 = In[3];
      if ((WordMayBreakRun(W0) | WordMayBreakRun(W1) | WordMayBreakRun(W2) |
           WordMayBreakRun(W3)) != 0) {
        break;
      }
      UNALIGNED_UINT32 *Words = (UNALIGNED_UINT32 *)Out;
      Words[0] = W0;
      Words[1] = W1;
      Words[2] = W2;
      Words[3] = W3;
      Format += 16;
      Out += 16;
    }
  }
  while (Format < Stop && !BreaksLiteralRun((UINT8)*Format)) {
    Out = StoreCharacter(Out, (UINT8)*Format, CharacterSize);
    Format++;
  }
  *Position = Out;
  return Format;
}

}  // namespace

// The format-length check, as its assertion report names it.
#define FORMAT_LENGTH_IN_BOUNDS \
  (AsciiStrnLenS (Format, PCD_MAXIMUM_ASCII_STRING_LENGTH + 1) <= PCD_MAXIMUM_ASCII_STRING_LENGTH)

UINTN FormatIntoBuffer(void *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format,
                       VA_LIST Arguments) {
  if (BufferSize != 0) {
    ASSERT((Buffer != NULL));
    if (Buffer == NULL) {
      return 0;  // only reached if a debugger releases the assertion
    }
    ASSERT((Format != NULL));
    if (Format == NULL) {
      return 0;  // only reached if a debugger releases the assertion
    }
    if ((Flags & WIDE_OUTPUT) == 0) {
      ASSERT((BufferSize <= PCD_MAXIMUM_ASCII_STRING_LENGTH));
      if (BufferSize > PCD_MAXIMUM_ASCII_STRING_LENGTH) {
        return 0;  // only reached if a debugger releases the assertion
      }
    }
  }
  // One scan of the format serves the assertion and the check behind it; the
  // report names the check as the expression it stands for.
  const UINTN FormatLength = AsciiStrnLenS(Format, PCD_MAXIMUM_ASCII_STRING_LENGTH + 1);
  if (FormatLength > PCD_MAXIMUM_ASCII_STRING_LENGTH) {
    AssertionFailed(__FILE__, __LINE__, DEBUG_TEXT(FORMAT_LENGTH_IN_BOUNDS));
  }
  if (BufferSize == 0) {
    return 0;
  }
  if (FormatLength > PCD_MAXIMUM_ASCII_STRING_LENGTH) {
    return 0;  // only reached if a debugger releases the assertion
  }
  const CHAR8 *const FormatEnd = Format + FormatLength;

  const UINTN CharacterSize = ((Flags & WIDE_OUTPUT) != 0) ? 2 : 1;
  UINT8 *const Start = (UINT8 *)Buffer;
  const UINT8 *const Limit = Start + (BufferSize - 1) * CharacterSize;
  UINT8 *Position = Start;
  CHAR8 Scratch[VALUE_TEXT_SIZE];

  while (*Format != '\0' && Position < Limit) {
    if (!BreaksLiteralRun((UINT8)*Format)) {
      Format = StoreLiteralRun(Format, FormatEnd, &Position, Limit, CharacterSize);
      continue;
    }
    Flags &= WIDE_OUTPUT;
    UINT32 Width = 0;
    UINT32 Precision = 1;
    CHAR8 Prefix = 0;
    BOOLEAN Integer = FALSE;
    UINTN Count = 0;
    UINTN Digits = 0;
    const void *Text = NULL;
    CHAR8 Single[2] = {0, 0};
    CHAR16 WideSingle[2] = {0, 0};
    UINT32 Type = (UINT8)*Format;
    BOOLEAN Directive = (BOOLEAN)(Type == '%');

    if (Directive) {
      for (BOOLEAN Done = FALSE; !Done;) {
        Format++;
        Type = (UINT8)*Format;
        switch (Type) {
          case ' ': Flags |= BlankPrefix; break;
          case '+': Flags |= SignPrefix; break;
          case ',': Flags |= CommaGroups; break;
          case '-': Flags |= LeftJustify; break;
          case '.': Flags |= PrecisionGiven; break;
          case 'l':
          case 'L': Flags |= LongArgument; break;
          case '*': {
            UINT32 Value = VA_ARG(Arguments, UINT32);
            if ((Flags & PrecisionGiven) != 0) {
              Precision = Value;
            } else {
              Width = Value;
              Flags |= WidthGiven;
            }
            break;
          }
          case '0': case '1': case '2': case '3': case '4':
          case '5': case '6': case '7': case '8': case '9': {
            if (Type == '0' && (Flags & PrecisionGiven) == 0) {
              Flags |= ZeroFill;
            }
            UINT32 Value = 0;
            while (*Format >= '0' && *Format <= '9') {
              Value = Value * 10 + (UINT32)(*Format - '0');
              Format++;
            }
            Format--;
            if ((Flags & PrecisionGiven) != 0) {
              Precision = Value;
            } else {
              Width = Value;
              Flags |= WidthGiven;
            }
            break;
          }
          case '\0':
            // A directive cut off by the end of the format: empty text, width only.
            Precision = 0;
            Done = TRUE;
            break;
          default:
            Done = TRUE;
            break;
        }
      }
    }

    switch (Type) {
      case '\0':
        Text = "";
        break;
      case 'a':
        Text = VA_ARG(Arguments, const CHAR8 *);
        if (Text == NULL) {
          Text = NullString;
        }
        if ((Flags & PrecisionGiven) == 0) {
          Precision = 0;
        }
        break;
      case 's':
      case 'S':
        Text = VA_ARG(Arguments, const CHAR16 *);
        if (Text == NULL) {
          Text = NullString;
        } else {
          Flags |= WideText;
        }
        if ((Flags & PrecisionGiven) == 0) {
          Precision = 0;
        }
        break;
      case 'c':
        WideSingle[0] = (CHAR16)VA_ARG(Arguments, UINT32);
        Text = WideSingle;
        Flags |= WideText;
        break;
      case 'g': {
        const EFI_GUID *Guid = VA_ARG(Arguments, const EFI_GUID *);
        if (Guid == NULL) {
          Text = NullGuid;
        } else {
          const UINT8 *Bytes = (const UINT8 *)Guid;
          FormatAscii(Scratch, VALUE_TEXT_SIZE, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                      LoadUnaligned32(Bytes), (UINT32)LoadUnaligned16(Bytes + 4),
                      (UINT32)LoadUnaligned16(Bytes + 6), (UINT32)Bytes[8], (UINT32)Bytes[9],
                      (UINT32)Bytes[10], (UINT32)Bytes[11], (UINT32)Bytes[12], (UINT32)Bytes[13],
                      (UINT32)Bytes[14], (UINT32)Bytes[15]);
          Text = Scratch;
        }
        break;
      }
      case 't': {
        const EFI_TIME *Time = VA_ARG(Arguments, const EFI_TIME *);
        if (Time == NULL) {
          Text = NullTime;
        } else {
          FormatAscii(Scratch, VALUE_TEXT_SIZE, "%02d/%02d/%04d  %02d:%02d", (UINT32)Time->Month,
                      (UINT32)Time->Day, (UINT32)Time->Year, (UINT32)Time->Hour,
                      (UINT32)Time->Minute);
          Text = Scratch;
        }
        break;
      }
      case 'r':
        Text = StatusText(VA_ARG(Arguments, UINT32), Scratch);
        break;
      case '\r':
        if (Format[1] == '\n') {
          Format++;
          Text = LineBreak;
        } else {
          Text = CarriageReturn;
        }
        break;
      case '\n':
        if (Format[1] == '\r') {
          Format++;
        }
        Text = LineBreak;
        break;
      case 'p':
        Flags &= ~(SignPrefix | BlankPrefix | LongArgument | ZeroFill);
        [[fallthrough]];
      case 'X':
        Flags |= ZeroFill;
        [[fallthrough]];
      case 'x':
        Flags |= Hexadecimal;
        [[fallthrough]];
      case 'u':
        if (Type == 'u') {
          Flags &= ~SignPrefix;
        }
        [[fallthrough]];
      case 'd': {
        Integer = TRUE;
        unsigned long long Value;
        if ((Flags & LongArgument) != 0) {
          UINT32 Low = VA_ARG(Arguments, UINT32);
          UINT32 High = VA_ARG(Arguments, UINT32);
          Value = ((unsigned long long)High << 32) | Low;
        } else {
          UINT32 Slot = VA_ARG(Arguments, UINT32);
          Value = (Type == 'd') ? (unsigned long long)(long long)(INT32)Slot : Slot;
        }
        if ((Flags & SignPrefix) != 0) {
          Prefix = '+';
        } else if ((Flags & BlankPrefix) != 0) {
          Prefix = ' ';
        }
        const UINT32 Radix = ((Flags & Hexadecimal) != 0) ? 16 : 10;
        if (Radix == 10) {
          if ((Flags & CommaGroups) != 0) {
            Flags &= ~ZeroFill;
            Precision = 1;
          }
          if (Type == 'd' && (long long)Value < 0) {
            Flags |= SignPrefix;
            Prefix = '-';
            Value = 0 - Value;
          }
        } else {
          Flags &= ~CommaGroups;
        }
        const BOOLEAN Zero = (BOOLEAN)(Value == 0);
        Scratch[0] = '\0';
        Digits = StoreDigits(Scratch, Value, Radix);
        Count = (Zero && Precision == 0) ? 0 : Digits;
        if ((Flags & CommaGroups) != 0 && Count > 0) {
          Count += (Count - 1) / 3;
        }
        if (Prefix != 0) {
          Count++;
          Precision++;
        }
        if ((Flags & (ZeroFill | WidthGiven | LeftJustify | PrecisionGiven)) ==
            (ZeroFill | WidthGiven)) {
          Precision = Width;
        }
        Text = Scratch;
        break;
      }
      default:
        // A directive character the engine does not know prints itself.
        Single[0] = (CHAR8)Type;
        Text = Single;
        break;
    }

    if (!Integer) {
      Count = 0;
      while (((Flags & PrecisionGiven) == 0 || Count < Precision) &&
             TextCharacter(Text, Count, Flags) != 0) {
        Count++;
      }
    }
    const UINTN Size = (Precision > Count) ? Precision : Count;

    if ((Flags & (WidthGiven | LeftJustify)) == WidthGiven) {
      Position = FillOutput(Position, Limit, (INTN)(Width - Size), ' ', CharacterSize);
    }
    if (Integer) {
      if (Prefix != 0) {
        Position = FillOutput(Position, Limit, 1, (UINT8)Prefix, CharacterSize);
      }
      Position = FillOutput(Position, Limit, (INTN)(Size - Count), '0', CharacterSize);
      // Digits sit least significant first after a leading NUL; Remaining
      // counts the digits and commas to print (0 for "%.0d" of 0).
      UINTN Remaining = Count - (Prefix != 0 ? 1 : 0);
      if ((Flags & CommaGroups) == 0) {
        for (UINTN Index = Digits; Remaining > 0 && Position < Limit; Index--, Remaining--) {
          Position = StoreCharacter(Position, (UINT8)Scratch[Index], CharacterSize);
        }
      }
      UINTN Stored = 0;
      for (UINTN Index = Digits; (Flags & CommaGroups) != 0 && Index > 0 && Stored < Remaining;
           Index--) {
        Position = FillOutput(Position, Limit, 1, (UINT8)Scratch[Index], CharacterSize);
        Stored++;
        if ((Flags & CommaGroups) != 0 && Index > 1 && (Index - 1) % 3 == 0 && Stored < Remaining) {
          Position = FillOutput(Position, Limit, 1, ',', CharacterSize);
          Stored++;
        }
      }
    } else {
      Position = FillOutput(Position, Limit, (INTN)(Size - Count), ' ', CharacterSize);
      for (UINTN Index = 0; Index < Count; Index++) {
        Position = FillOutput(Position, Limit, 1, TextCharacter(Text, Index, Flags), CharacterSize);
      }
    }
    if ((Flags & (WidthGiven | LeftJustify)) == (WidthGiven | LeftJustify)) {
      Position = FillOutput(Position, Limit, (INTN)(Width - Size), ' ', CharacterSize);
    }

    if (*Format != '\0') {
      Format++;
    }
  }

  // The last slot was kept for the terminator.
  Position[0] = 0;
  if (CharacterSize == 2) {
    Position[1] = 0;
  }
  return (UINTN)(Position - Start) / CharacterSize;
}

UINTN FormatAscii(CHAR8 *Buffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = FormatIntoBuffer(Buffer, BufferSize, 0, Format, Marker);
  VA_END(Marker);
  return Length;
}

UINTN FormatWide(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *Format, ...) {
  ASSERT((((UINTN) (StartOfBuffer)) & 0x01) == 0);
  if ((((UINTN)StartOfBuffer) & 0x01) != 0) {
    return 0;  // only reached if a debugger releases the assertion
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = FormatIntoBuffer(StartOfBuffer, BufferSize / sizeof(CHAR16), WIDE_OUTPUT, Format,
                                  Marker);
  VA_END(Marker);
  return Length;
}

UINTN FormatValue(void *Buffer, UINTN BufferSize, UINTN Flags, const CHAR8 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = FormatIntoBuffer(Buffer, BufferSize, Flags, Format, Marker);
  VA_END(Marker);
  return Length;
}
