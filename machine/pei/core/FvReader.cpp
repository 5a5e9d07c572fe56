// The walk over an FFS2 volume with erase polarity 1 (erased bytes are 0xFF,
// a state bit is set by clearing it).
#include "machine/pei/core/FvReader.h"

#include "support/BaseMemory.h"

namespace {

// Turns the raw bytes of a volume into an FvVolume. ReadFirmwareVolume clears the result, has
// CheckVolumeHeader accept the header, then steps from one 8-byte boundary to the next and hands
// each file header to ReadFile. ReadFile appends a PEIM to Files, records a reason through Refuse
// or passes over a pad file; it returns a reason only when the next file can no longer be located.
// The section pointers that ReadSections stores lead into the volume itself, so those bytes must
// stay in place as long as the FvVolume is used.
constexpr EFI_GUID Ffs2Guid = FV_FFS2_GUID;
constexpr UINT8 Erased = 0xFF;
constexpr UINTN DataAlignments[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};
// A state bit counts as set when it is cleared, so a finished file reads 0xFF & ~0x07 = 0xF8.
// ReadFile compares the whole byte: one more cleared bit, such as the mark of a deleted file, is
// enough for a refusal.
constexpr UINT8 ValidState = (UINT8)~(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID);

// Low byte first: {0x34, 0x12, 0x00} gives 0x1234.
UINT32 Size24(const UINT8 *Size) { return Size[0] | (UINT32)Size[1] << 8 | (UINT32)Size[2] << 16; }

// To must be a power of two, or the mask is wrong. AlignUp(0x49, 8) is 0x50 & ~7 = 0x50, and a
// value already aligned stays as it is.
UINTN AlignUp(UINTN Value, UINTN To) { return (Value + To - 1) & ~(To - 1); }

// Data may have any alignment; copying the bytes avoids reading through a cast pointer.
UINT32 Word(const UINT8 *Data) {
  UINT32 Value;
  __builtin_memcpy(&Value, Data, sizeof(Value));   // one load
  return Value;
}

// Four bytes a step (the resume boot checks every file inside each wake):
// the bytes of each word go into the four 16-bit lanes of two sums, folded
// before a lane could overflow.
UINT8 Sum8(const UINT8 *Data, UINTN Length) {
  constexpr UINT32 LaneMask = 0x00FF00FFu;
  constexpr UINTN WordsPerFold = 128;   // 128 x 2 x 255 < 65536
  UINT32 Sum = 0;
  UINTN Index = 0;
  while (Length - Index >= 4) {
    UINT32 Lanes = 0;
    for (UINTN Words = 0; Words < WordsPerFold && Length - Index >= 4; Words++, Index += 4) {
      UINT32 Value = Word(Data + Index);
      // The word 0x04030201 adds 0x00030001 and 0x00040002, so the low lane gains 1 + 2 and the
      // high lane 3 + 4; the fold after the loop joins both to 10.
      Lanes += (Value & LaneMask) + ((Value >> 8) & LaneMask);
    }
    Sum += (Lanes & 0xFFFF) + (Lanes >> 16);
  }
  for (; Index < Length; Index++) Sum += Data[Index];
  // Sum may wrap at 32 bits without changing the result, since only its low eight bits are
  // returned.
  return (UINT8)Sum;
}

// Compares whole words, then the up to three bytes left over. A Length of 0 gives TRUE, which the
// walk relies on when no padding lies between two files.
BOOLEAN AllErased(const UINT8 *Data, UINTN Length) {
  constexpr UINT32 ErasedWord = Erased * 0x01010101u;
  UINTN Index = 0;
  for (; Length - Index >= 4; Index += 4) {
    if (Word(Data + Index) != ErasedWord) return FALSE;
  }
  for (; Index < Length; Index++) {
    if (Data[Index] != Erased) return FALSE;
  }
  return TRUE;
}

// The order of the checks matters: the size test keeps the header copy inside the volume, and
// HeaderLength must be in range before the checksum and block map loops read up to it.
const CHAR8 *CheckVolumeHeader(const UINT8 *Base, UINTN Size) {
  if (Size < sizeof(EFI_FIRMWARE_VOLUME_HEADER) + sizeof(EFI_FV_BLOCK_MAP_ENTRY)) return "shorter than a volume header";
  EFI_FIRMWARE_VOLUME_HEADER Header;
  MemCopy(&Header, Base, sizeof(Header));
  if (Header.Signature != FV_SIGNATURE) return "no _FVH signature";
  if (!GuidEqual(&Header.FileSystemGuid, &Ffs2Guid)) return "file system is not FFS2";
  if (Header.Revision != FV_REVISION) return "header revision is not 2";
  if (Header.FvLength != Size) return "FvLength is not the size of the volume";
  // The smallest header holds one block map entry and the zero entry, 0x40 + 8 = 0x48 bytes. The
  // length must be even because the checksum adds 16-bit words.
  if (Header.HeaderLength < sizeof(Header) + sizeof(EFI_FV_BLOCK_MAP_ENTRY) || Header.HeaderLength > Size ||
      Header.HeaderLength % 2 != 0) {
    return "HeaderLength out of range";
  }
  UINT16 Sum = 0;
  // The stored Checksum is part of the sum, so an intact header adds up to 0 modulo 0x10000.
  for (UINTN Offset = 0; Offset < Header.HeaderLength; Offset += 2) Sum = (UINT16)(Sum + LoadUnaligned16(Base + Offset));
  if (Sum != 0) return "header checksum wrong";
  if ((Header.Attributes & FVB2_ERASE_POLARITY) == 0) return "erase polarity 0";
  if (Header.ExtHeaderOffset != 0) return "extended header not supported";
  // The block map, up to its zero entry, must cover the volume exactly.
  UINT64 Covered = 0;
  for (UINTN Offset = __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap);; Offset += sizeof(EFI_FV_BLOCK_MAP_ENTRY)) {
    if (Offset + sizeof(EFI_FV_BLOCK_MAP_ENTRY) > Header.HeaderLength) return "block map has no end entry";
    UINT32 Blocks = LoadUnaligned32(Base + Offset);
    UINT32 Length = LoadUnaligned32(Base + Offset + 4);
    if (Blocks == 0 && Length == 0) break;
    // Multiplied in 64 bits so that a large entry cannot wrap to a matching size. One entry of 16
    // blocks of 0x1000 bytes covers 0x10000.
    Covered += (UINT64)Blocks * Length;
  }
  if (Covered != Size) return "block map does not cover the volume";
  return nullptr;
}

// The sections of a file: PE32, PEI_DEPEX and USER_INTERFACE found, the rest
// skipped; null or the reason the file is refused.
const CHAR8 *ReadSections(const UINT8 *Data, UINTN Length, FvFile *File) {
  UINTN Offset = 0;
  while (Offset < Length) {
    // Sections start on 4-byte boundaries counted from the start of the file's data: after a
    // section of 0x15 bytes at 0, the next one is at 0x18.
    Offset = AlignUp(Offset, 4);
    // Rounding up may step past the end when only padding was left; leaving here also keeps Length
    // - Offset from wrapping.
    if (Offset >= Length) break;
    if (Length - Offset < sizeof(EFI_COMMON_SECTION_HEADER)) return "section header cut off by the end of the file";
    const auto *Section = (const EFI_COMMON_SECTION_HEADER *)(Data + Offset);
    UINTN Size = Size24(Section->Size);
    // Size counts the section's own header. Refusing anything smaller also guarantees progress, as
    // a Size of 0 would keep the loop at the same offset.
    if (Size < sizeof(*Section) || Size > Length - Offset) return "section runs past the end of the file";
    const UINT8 *Body = Data + Offset + sizeof(*Section);
    UINTN BodySize = Size - sizeof(*Section);
    switch (Section->Type) {
      case EFI_SECTION_PE32:
        // The null pointer doubles as "not seen yet", which works because ReadFile passes in a
        // zeroed FvFile.
        if (File->Pe32 != nullptr) return "two PE32 sections";
        File->Pe32 = Body;
        File->Pe32Size = BodySize;
        break;
      case EFI_SECTION_PEI_DEPEX:
        if (File->Depex != nullptr) return "two PEI_DEPEX sections";
        File->Depex = Body;
        File->DepexSize = BodySize;
        break;
      case EFI_SECTION_USER_INTERFACE:
        // UCS-2 name; the test bed keeps the ASCII part for its lines.
        for (UINTN Index = 0; Index + 1 < FV_FILE_NAME_SIZE && 2 * Index + 1 < BodySize; Index++) {
          // The loop bounds ensure that both bytes of this character lie in the body and that the
          // last element of UiName stays 0, so a name is cut at 31 characters and still
          // terminated.
          UINT16 Char = LoadUnaligned16(Body + 2 * Index);
          if (Char == 0) break;
          File->UiName[Index] = Char < 0x80 ? (CHAR8)Char : '?';
        }
        break;
      default:
        break;
    }
    Offset += Size;
  }
  if (File->Pe32 == nullptr) return "no PE32 section";
  return nullptr;
}

// Keeps the first FV_MAX_FILES refusals and drops later ones, while the walk itself goes on. Why
// is stored as a pointer, so it must be a string that outlives the volume record, such as a
// literal.
void Refuse(FvVolume *Volume, UINTN Offset, const EFI_FFS_FILE_HEADER &Header, const CHAR8 *Why) {
  if (Volume->RefusalCount == FV_MAX_FILES) return;
  FvRefusal &Entry = Volume->Refusals[Volume->RefusalCount++];
  Entry.Offset = Offset;
  GuidCopy(&Entry.Name, &Header.Name);
  Entry.Why = Why;
}

// One file at Offset: accepted into Volume, refused, or (header checksum) the
// end of the walk. Returns the reason the walk ends, or null.
const CHAR8 *ReadFile(const UINT8 *Base, UINTN Offset, UINTN *FileSize, FvVolume *Volume) {
  // The walk calls this only when a whole header is left at Offset, so the copy stays inside the
  // volume.
  EFI_FFS_FILE_HEADER Header;
  MemCopy(&Header, Base + Offset, sizeof(Header));
  // The header sums to 0 with the data checksum and State counted as 0.
  UINT8 Sum = (UINT8)(Sum8((const UINT8 *)&Header, sizeof(Header)) - Header.FileChecksum - Header.State);
  if (Sum != 0) {
    Refuse(Volume, Offset, Header, "header checksum wrong");
    return "a file header checksum failed";
  }
  if ((Header.Attributes & FFS_ATTRIB_LARGE_FILE) != 0) {
    // Only FFS3 has the 64-bit size that follows such a header.
    Refuse(Volume, Offset, Header, "large file in an FFS2 volume");
    return "a file claimed a size FFS2 cannot hold";
  }
  UINTN Size = Size24(Header.Size);
  if (Size < sizeof(Header) || Size > Volume->Size - Offset) {
    Refuse(Volume, Offset, Header, "size runs past the volume");
    return "a file size ran past the volume";
  }
  *FileSize = Size;
  // From here the file's size is known and handed back, so each refusal below returns null and the
  // walk continues behind this file.
  const UINT8 *Data = Base + Offset + sizeof(Header);
  UINTN DataSize = Size - sizeof(Header);
  if ((Header.Attributes & FFS_ATTRIB_CHECKSUM) != 0) {
    // Data and stored checksum must add up to 0 modulo 256: data that sums to 0x30 needs a
    // FileChecksum of 0xD0.
    if ((UINT8)(Sum8(Data, DataSize) + Header.FileChecksum) != 0) {
      Refuse(Volume, Offset, Header, "data checksum wrong");
      return nullptr;
    }
  } else if (Header.FileChecksum != FFS_FIXED_CHECKSUM) {
    Refuse(Volume, Offset, Header, "data checksum is neither kept nor 0xAA");
    return nullptr;
  }
  if (Header.State != ValidState) {
    Refuse(Volume, Offset, Header, "state is not a complete, valid file");
    return nullptr;
  }
  if ((Header.Attributes & FFS_ATTRIB_DATA_ALIGNMENT_2) != 0) {
    Refuse(Volume, Offset, Header, "data alignment above 64 KiB");
    return nullptr;
  }
  UINTN Alignment = 1;
  if ((Header.Attributes & FFS_ATTRIB_DATA_ALIGNMENT) != 0) {
    // Attribute bits 0x18 shifted right by 3 give index 3, an alignment of 512.
    Alignment = DataAlignments[(Header.Attributes & FFS_ATTRIB_DATA_ALIGNMENT) >> FFS_ATTRIB_DATA_ALIGNMENT_SHIFT];
  }
  // The alignment applies to the data, not to the header: for 16 bytes, a header at 0x48 is right
  // because its data starts at 0x60.
  if ((Offset + sizeof(Header)) % Alignment != 0) {
    Refuse(Volume, Offset, Header, "data not aligned as its attribute says");
    return nullptr;
  }
  // An aligned offset gives an aligned address only if the volume itself is placed at least as
  // strictly.
  if (Alignment > Volume->Alignment) {
    Refuse(Volume, Offset, Header, "data aligned more than the volume");
    return nullptr;
  }
  // A proper pad file leaves no trace in Files or Refusals.
  if (Header.Type == EFI_FV_FILETYPE_FFS_PAD) {
    static constexpr EFI_GUID NoName = {};
    if (!GuidEqual(&Header.Name, &NoName) || !AllErased(Data, DataSize)) {
      Refuse(Volume, Offset, Header, "pad file named or not erased");
    }
    return nullptr;
  }
  if (Header.Type != EFI_FV_FILETYPE_PEIM) {
    Refuse(Volume, Offset, Header, "not a PEIM");
    return nullptr;
  }
  if (Volume->FileCount == FV_MAX_FILES) {
    Refuse(Volume, Offset, Header, "more PEIMs than the test bed keeps");
    return nullptr;
  }
  // Filled in on the side and copied into Files only after its sections are accepted, so a partly
  // read file never shows up there.
  FvFile File = {};
  File.Offset = Offset;
  GuidCopy(&File.Name, &Header.Name);
  File.Type = Header.Type;
  const CHAR8 *Why = ReadSections(Data, DataSize, &File);
  if (Why != nullptr) {
    Refuse(Volume, Offset, Header, Why);
    return nullptr;
  }
  Volume->Files[Volume->FileCount++] = File;
  return nullptr;
}

}  // namespace

// A null return says only that the volume header was accepted. Callers must also look at WalkEnd;
// files accepted before an early stop remain in Files.
const CHAR8 *ReadFirmwareVolume(const UINT8 *Base, UINTN Size, FvVolume *Volume) {
  MemZero(Volume, sizeof(*Volume));
  Volume->Size = Size;
  const CHAR8 *Why = CheckVolumeHeader(Base, Size);
  if (Why != nullptr) return Why;
  UINTN Offset = LoadUnaligned16(Base + __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength));
  UINT32 Attributes = LoadUnaligned32(Base + __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes));
  // The field holds a power of two: 4 stands for 16 bytes.
  Volume->Alignment = (UINTN)1 << ((Attributes & EFI_FVB2_ALIGNMENT) >> EFI_FVB2_ALIGNMENT_SHIFT);
  for (;;) {
    UINTN Next = AlignUp(Offset, FFS_FILE_ALIGNMENT);
    // A file ending at 0x6D puts the next header at 0x70, and the three bytes between must be
    // erased. Next is compared with Size first so that the check does not read past the volume.
    if (Next > Size || !AllErased(Base + Offset, Next - Offset)) {
      Volume->WalkEnd = "padding between files is not erased";
      return nullptr;
    }
    Offset = Next;
    // An erased header, or too little room for one, marks the start of free space, which must then
    // be erased up to the end.
    if (Size - Offset < sizeof(EFI_FFS_FILE_HEADER) || AllErased(Base + Offset, sizeof(EFI_FFS_FILE_HEADER))) {
      if (!AllErased(Base + Offset, Size - Offset)) Volume->WalkEnd = "free space is not erased";
      return nullptr;
    }
    UINTN FileSize = 0;
    Volume->WalkEnd = ReadFile(Base, Offset, &FileSize, Volume);
    if (Volume->WalkEnd != nullptr) return nullptr;
    // ReadFile sets FileSize whenever it returns null, and to no less than a file header, so the
    // walk always moves forward.
    Offset += FileSize;
  }
}
