// PE32 loading: headers and sections copied to the load address, the rest of
// the image cleared, then every HIGHLOW fix-up moved by (load address - base).
#include "machine/pei/core/PeLoader.h"

#include "machine/pei/core/Console.h"
#include "machine/pei/core/PeImage.h"
#include "support/BaseMemory.h"

namespace {

// Turns a PE32 file in memory into a LoadedImage, by one of two routes that share the header
// lookup and the bounds test. The loading route validates the headers, fills the target and then
// patches it, in that order, because the fix-up pass reads its relocation blocks from the copied
// image and not from the file. The in-place route writes only the LoadedImage and demands a file
// whose layout already equals its memory layout. A refusal prints its reason and gives FALSE up
// the call chain.
BOOLEAN Fits(UINTN Offset, UINTN Length, UINTN Limit) {
  // Subtracting after the first test keeps the sum from wrapping. With Offset 0x10, Length
  // 0xFFFFFFF8 and Limit 0x100, a 32-bit Offset + Length would be 8 and pass; here Length exceeds
  // 0xF0 and fails.
  return Offset <= Limit && Length <= Limit - Offset;
}

BOOLEAN Refuse(const CHAR8 *Why) {
  Print("[pei] PE32 image refused: %a\n", Why);
  return FALSE;
}

// Each size is tested before the bytes behind it are read. The result points into File, so it
// lives only as long as the file buffer does.
const IMAGE_NT_HEADERS32 *FindHeaders(const UINT8 *File, UINTN FileSize) {
  if (FileSize < sizeof(IMAGE_DOS_HEADER_PREFIX)) return nullptr;
  const auto *Dos = (const IMAGE_DOS_HEADER_PREFIX *)File;
  if (Dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  if (!Fits(Dos->e_lfanew, sizeof(IMAGE_NT_HEADERS32), FileSize)) return nullptr;
  const auto *Nt = (const IMAGE_NT_HEADERS32 *)(File + Dos->e_lfanew);
  if (Nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
  return Nt;
}

// Target needs room for SizeOfImage bytes and must not overlap File, since the clearing would wipe
// the source still being read. A section refused midway leaves Target partly written.
BOOLEAN CopySections(const UINT8 *File, UINTN FileSize, const IMAGE_NT_HEADERS32 *Nt, UINT8 *Target) {
  const IMAGE_OPTIONAL_HEADER32 &Optional = Nt->OptionalHeader;
  // The table starts where the file says its optional header ends, not at sizeof. With e_lfanew
  // 0x80 the optional header is at 0x98, and a SizeOfOptionalHeader of 0xE0 puts the table at
  // 0x178.
  UINTN SectionTable = (UINTN)((const UINT8 *)&Nt->OptionalHeader - File) +
                       Nt->FileHeader.SizeOfOptionalHeader;
  UINTN Count = Nt->FileHeader.NumberOfSections;
  if (!Fits(SectionTable, Count * sizeof(IMAGE_SECTION_HEADER), FileSize)) {
    return Refuse("section table outside the file");
  }
  if (!Fits(0, Optional.SizeOfHeaders, FileSize) || Optional.SizeOfHeaders > Optional.SizeOfImage) {
    return Refuse("headers larger than the file or the image");
  }
  MemZero(Target, Optional.SizeOfImage);
  MemCopy(Target, File, Optional.SizeOfHeaders);
  const auto *Sections = (const IMAGE_SECTION_HEADER *)(File + SectionTable);
  for (UINTN Index = 0; Index < Count; Index++) {
    const IMAGE_SECTION_HEADER &Section = Sections[Index];
    // Copies the smaller of the two sizes, or SizeOfRawData when VirtualSize is 0. Raw 0x1400 with
    // virtual 0x1234 copies 0x1234 and drops the file padding; raw 0x200 with virtual 0x1000
    // copies 0x200 and leaves the other 0xE00 bytes zero from the clearing above.
    UINTN Raw = Section.SizeOfRawData < Section.VirtualSize || Section.VirtualSize == 0
                    ? Section.SizeOfRawData
                    : Section.VirtualSize;
    if (!Fits(Section.PointerToRawData, Raw, FileSize)) return Refuse("section outside the file");
    // Nothing is copied to, or left for a section past, the SizeOfImage bytes
    // the image was given.
    if (!Fits(Section.VirtualAddress, Raw, Optional.SizeOfImage) ||
        !Fits(Section.VirtualAddress, Section.VirtualSize, Optional.SizeOfImage)) {
      return Refuse("section runs past SizeOfImage");
    }
    MemCopy(Target + Section.VirtualAddress, File + Section.PointerToRawData, Raw);
  }
  return TRUE;
}

BOOLEAN Relocate(const IMAGE_OPTIONAL_HEADER32 &Optional, UINT8 *Target, UINTN *Applied) {
  const IMAGE_DATA_DIRECTORY &Directory = Optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC];
  if (Optional.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_BASERELOC || Directory.Size == 0) {
    return Refuse("no base relocation directory");
  }
  if (!Fits(Directory.VirtualAddress, Directory.Size, Optional.SizeOfImage)) {
    return Refuse("relocation directory outside the image");
  }
  // Unsigned wrap makes a move downwards work too. From base 0x400000 to 0x100000 Delta is
  // 0xFFD00000, and a word 0x401234 becomes 0x101234.
  UINT32 Delta = (UINT32)(UINTN)Target - Optional.ImageBase;
  UINTN Offset = 0;
  while (Offset + sizeof(IMAGE_BASE_RELOCATION) <= Directory.Size) {
    const auto *Block = (const IMAGE_BASE_RELOCATION *)(Target + Directory.VirtualAddress + Offset);
    // The lower bound also guarantees progress: a SizeOfBlock of 0 would keep Offset where it is
    // forever.
    if (Block->SizeOfBlock < sizeof(IMAGE_BASE_RELOCATION) || !Fits(Offset, Block->SizeOfBlock, Directory.Size)) {
      return Refuse("relocation block of a bad size");
    }
    const UINT16 *Entries = (const UINT16 *)(Block + 1);
    UINTN EntryCount = (Block->SizeOfBlock - sizeof(IMAGE_BASE_RELOCATION)) / sizeof(UINT16);
    for (UINTN Index = 0; Index < EntryCount; Index++) {
      // The top four bits are the type, the low twelve the offset in the block's page. Entry
      // 0x3024 in a block at 0x1000 is type 3, HIGHLOW, at 0x1024.
      UINTN Type = Entries[Index] >> 12;
      UINTN Place = Block->VirtualAddress + (Entries[Index] & 0xFFF);
      // ABSOLUTE entries only pad a block to its alignment, so they are skipped before the type
      // and range tests.
      if (Type == IMAGE_REL_BASED_ABSOLUTE) continue;
      if (Type != IMAGE_REL_BASED_HIGHLOW) return Refuse("relocation type other than HIGHLOW");
      if (!Fits(Place, 4, Optional.SizeOfImage)) return Refuse("fix-up outside the image");
      // Fix-ups in code lie at any byte offset.
      UINT32 Word = LoadUnaligned32(Target + Place) + Delta;
      __builtin_memcpy(Target + Place, &Word, sizeof(Word));
      (*Applied)++;
    }
    Offset += Block->SizeOfBlock;
  }
  return TRUE;
}

}  // namespace

BOOLEAN LoadPeImage(const UINT8 *File, UINTN FileSize, UINTN LoadAddress, LoadedImage *Image) {
  const IMAGE_NT_HEADERS32 *Nt = FindHeaders(File, FileSize);
  if (Nt == nullptr) return Refuse("no PE32 signature");
  const IMAGE_OPTIONAL_HEADER32 &Optional = Nt->OptionalHeader;
  if (Nt->FileHeader.Machine != IMAGE_FILE_MACHINE_I386 || Optional.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    return Refuse("not an IA32 PE32 image");
  }
  if (Optional.ImageBase == LoadAddress) return Refuse("load address equals the image base");
  if (Optional.AddressOfEntryPoint == 0 || Optional.AddressOfEntryPoint >= Optional.SizeOfImage) {
    return Refuse("entry point outside the image");
  }
  UINT8 *Target = (UINT8 *)LoadAddress;
  if (!CopySections(File, FileSize, Nt, Target)) return FALSE;
  // Relocate only increments the count, so it has to start from zero here.
  Image->Relocations = 0;
  if (!Relocate(Optional, Target, &Image->Relocations)) return FALSE;
  Image->LoadAddress = LoadAddress;
  Image->ImageSize = Optional.SizeOfImage;
  Image->ImageBase = Optional.ImageBase;
  Image->EntryPoint = LoadAddress + Optional.AddressOfEntryPoint;
  return TRUE;
}

BOOLEAN CheckPeImageInPlace(const UINT8 *File, UINTN FileSize, LoadedImage *Image) {
  const IMAGE_NT_HEADERS32 *Nt = FindHeaders(File, FileSize);
  if (Nt == nullptr) return Refuse("no PE32 signature");
  const IMAGE_OPTIONAL_HEADER32 &Optional = Nt->OptionalHeader;
  if (Nt->FileHeader.Machine != IMAGE_FILE_MACHINE_I386 || Optional.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    return Refuse("not an IA32 PE32 image");
  }
  UINTN Address = (UINTN)File;
  if (Optional.ImageBase != Address) {
    Print("[pei] PE32 image refused: ImageBase 0x%x is not its address 0x%x\n", Optional.ImageBase, Address);
    return FALSE;
  }
  // Zero is tested first because the remainder would otherwise divide by it.
  if (Optional.SectionAlignment == 0 || Address % Optional.SectionAlignment != 0) {
    return Refuse("its address is not a multiple of its section alignment");
  }
  if (Optional.SizeOfImage > FileSize || Optional.SizeOfHeaders > Optional.SizeOfImage) {
    return Refuse("the file is smaller than the image");
  }
  if (Optional.AddressOfEntryPoint == 0 || Optional.AddressOfEntryPoint >= Optional.SizeOfImage) {
    return Refuse("entry point outside the image");
  }
  UINTN SectionTable = (UINTN)((const UINT8 *)&Nt->OptionalHeader - File) + Nt->FileHeader.SizeOfOptionalHeader;
  UINTN Count = Nt->FileHeader.NumberOfSections;
  // SizeOfHeaders is already known to be at most SizeOfImage, and that at most FileSize, so a
  // table inside the headers is inside the file as well.
  if (!Fits(SectionTable, Count * sizeof(IMAGE_SECTION_HEADER), Optional.SizeOfHeaders)) {
    return Refuse("section table outside the headers");
  }
  const auto *Sections = (const IMAGE_SECTION_HEADER *)(File + SectionTable);
  for (UINTN Index = 0; Index < Count; Index++) {
    const IMAGE_SECTION_HEADER &Section = Sections[Index];
    // Nothing zero-fills a tail here, so the file must hold all of VirtualSize: a section with
    // VirtualSize 0x400 and no raw data is refused. This also lets one range test on SizeOfRawData
    // cover both sizes.
    if (Section.PointerToRawData != Section.VirtualAddress || Section.SizeOfRawData < Section.VirtualSize ||
        !Fits(Section.VirtualAddress, Section.SizeOfRawData, Optional.SizeOfImage)) {
      return Refuse("a section does not lie at its virtual address in the file");
    }
  }
  Image->LoadAddress = Address;
  Image->ImageSize = Optional.SizeOfImage;
  Image->ImageBase = Optional.ImageBase;
  Image->EntryPoint = Address + Optional.AddressOfEntryPoint;
  Image->Relocations = 0;
  return TRUE;
}
