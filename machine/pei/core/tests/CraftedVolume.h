// Firmware volumes built in a test, FFS2 with erase polarity 1: files of
// sections laid out 8-byte aligned, then Seal recomputes every checksum, so a
// test can edit any field (a type, a size, FvLength, the block map) and still
// hand the reader a volume whose checksums hold.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "machine/pei/core/Depex.h"
#include "machine/pei/core/FvReader.h"

namespace crafted {

using Bytes = std::vector<UINT8>;

inline void Put32(Bytes &To, UINTN At, UINT32 Value) { std::memcpy(&To[At], &Value, 4); }
inline void Put24(Bytes &To, UINTN At, UINT32 Value) {
  To[At] = (UINT8)Value;
  To[At + 1] = (UINT8)(Value >> 8);
  To[At + 2] = (UINT8)(Value >> 16);
}
inline UINT32 Get24(const Bytes &From, UINTN At) { return From[At] | From[At + 1] << 8 | From[At + 2] << 16; }

inline Bytes Section(UINT8 Type, const Bytes &Body) {
  Bytes Out(4);
  Put24(Out, 0, (UINT32)(4 + Body.size()));
  Out[3] = Type;
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

inline Bytes Ui(const std::string &Name) {
  Bytes Body;
  for (char C : Name) Body.insert(Body.end(), {(UINT8)C, 0});
  Body.insert(Body.end(), {0, 0});
  return Section(EFI_SECTION_USER_INTERFACE, Body);
}

inline Bytes Expression(std::initializer_list<UINT8> Code) { return Section(EFI_SECTION_PEI_DEPEX, Bytes(Code)); }

struct File {
  EFI_GUID Name;
  UINT8 Type = EFI_FV_FILETYPE_PEIM;
  UINT8 Attributes = FFS_ATTRIB_CHECKSUM;
  UINT8 State = (UINT8)~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID);
  std::vector<Bytes> Sections;   // each placed 4-byte aligned
};

// A PEIM named Name: TRUE END, a PE32 body of 64 bytes (the reader does not
// look inside), its USER_INTERFACE.
inline File Peim(UINT8 Tag, const std::string &Name) {
  File Out;
  Out.Name = {0x1111u * Tag, 0x22, 0x33, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, Tag}};
  Out.Sections = {Expression({EFI_DEP_TRUE, EFI_DEP_END}), Section(EFI_SECTION_PE32, Bytes(64, Tag)), Ui(Name)};
  return Out;
}

struct Volume {
  std::vector<File> Files;
  UINT32 BlockSize = 0x200;
  UINT32 Alignment = 8;          // log2 goes into the EFI_FVB2_ALIGNMENT bits
  BOOLEAN ExactFit = FALSE;      // one block, ending where the last file ends
  std::vector<UINTN> FileOffsets;

  Bytes Build() {
    Bytes Out(0x48, 0);
    FileOffsets.clear();
    for (const File &Entry : Files) {
      while (Out.size() % 8 != 0) Out.push_back(0xFF);
      FileOffsets.push_back(Out.size());
      Bytes Data;
      for (const Bytes &Part : Entry.Sections) {
        while (Data.size() % 4 != 0) Data.push_back(0);
        Data.insert(Data.end(), Part.begin(), Part.end());
      }
      Bytes Header(24, 0);
      std::memcpy(&Header[0], &Entry.Name, 16);
      Header[18] = Entry.Type;
      Header[19] = Entry.Attributes;
      Put24(Header, 20, (UINT32)(24 + Data.size()));
      Header[23] = Entry.State;
      Out.insert(Out.end(), Header.begin(), Header.end());
      Out.insert(Out.end(), Data.begin(), Data.end());
    }
    UINT32 Blocks;
    if (ExactFit) {
      BlockSize = (UINT32)Out.size();
      Blocks = 1;
    } else {
      while (Out.size() % BlockSize != 0) Out.push_back(0xFF);
      Blocks = (UINT32)(Out.size() / BlockSize);
    }
    static constexpr EFI_GUID Ffs2 = FV_FFS2_GUID;
    std::memcpy(&Out[0x10], &Ffs2, 16);
    UINT64 Length = Out.size();
    std::memcpy(&Out[0x20], &Length, 8);
    Put32(Out, 0x28, FV_SIGNATURE);
    UINT32 Log2 = 0;
    while ((1u << Log2) < Alignment) Log2++;
    Put32(Out, 0x2C, 0x00000EFFu | Log2 << EFI_FVB2_ALIGNMENT_SHIFT);  // the capabilities pifv.py sets
    Out[0x30] = 0x48;
    Out[0x37] = FV_REVISION;
    Put32(Out, 0x38, Blocks);
    Put32(Out, 0x3C, BlockSize);
    Seal(Out);
    return Out;
  }

  // Every checksum again: the volume header's over its HeaderLength, and each
  // file's header and data checksums as far as the file sizes lead.
  static void Seal(Bytes &Out) {
    UINT16 HeaderLength = (UINT16)(Out[0x30] | Out[0x31] << 8);
    Out[0x32] = Out[0x33] = 0;
    UINT16 Sum = 0;
    for (UINTN At = 0; At + 1 < HeaderLength && At + 1 < Out.size(); At += 2) Sum = (UINT16)(Sum + (Out[At] | Out[At + 1] << 8));
    Sum = (UINT16)-Sum;
    Out[0x32] = (UINT8)Sum;
    Out[0x33] = (UINT8)(Sum >> 8);
    for (UINTN At = HeaderLength; At + 24 <= Out.size();) {
      At = (At + 7) & ~(UINTN)7;
      if (At + 24 > Out.size() || Out[At + 18] == 0xFF) return;
      // The header checksum leaves out the data checksum and State: it holds
      // even for a size the data checksum cannot follow.
      Out[At + 16] = 0;
      UINT8 Header = 0;
      for (UINTN Index = At; Index < At + 24; Index++) {
        if (Index != At + 17 && Index != At + 23) Header = (UINT8)(Header + Out[Index]);
      }
      Out[At + 16] = (UINT8)-Header;
      UINTN Size = Get24(Out, At + 20);
      if (Size < 24 || At + Size > Out.size()) return;
      UINT8 Data = 0;
      for (UINTN Index = At + 24; Index < At + Size; Index++) Data = (UINT8)(Data + Out[Index]);
      Out[At + 17] = (Out[At + 19] & FFS_ATTRIB_CHECKSUM) != 0 ? (UINT8)-Data : FFS_FIXED_CHECKSUM;
      At += Size;
    }
  }
};

}  // namespace crafted
