// The parts of the PE32 format (PE/COFF) that the loader reads.
#pragma once
#include "efi/Types.h"

// Describes the PE32 headers as structures that can be laid over the bytes of an image. The DOS
// prefix leads to the NT headers, whose optional header gives the image base, size, entry point
// and data directories; the section table follows it, and one directory leads to the base
// relocation blocks. The static_asserts pin sizes and offsets, since a shifted field would be read
// from the wrong place without any error.
#define IMAGE_DOS_SIGNATURE 0x5A4D       // "MZ"
#define IMAGE_NT_SIGNATURE 0x00004550    // "PE\0\0"
#define IMAGE_FILE_MACHINE_I386 0x014C
#define IMAGE_NT_OPTIONAL_HDR32_MAGIC 0x010B
#define IMAGE_DIRECTORY_ENTRY_BASERELOC 5
// An ABSOLUTE entry only pads a block and changes nothing; HIGHLOW adds the difference between
// load address and ImageBase to a 32-bit word.
#define IMAGE_REL_BASED_ABSOLUTE 0
#define IMAGE_REL_BASED_HIGHLOW 3

struct IMAGE_DOS_HEADER_PREFIX {
  UINT16 e_magic;
  // Two bytes of e_magic and 0x3A skipped bytes put e_lfanew at 0x3C.
  UINT8 Unused[0x3A];
  UINT32 e_lfanew;
};
static_assert(__builtin_offsetof(IMAGE_DOS_HEADER_PREFIX, e_lfanew) == 0x3C, "e_lfanew");

struct IMAGE_FILE_HEADER {
  UINT16 Machine;
  UINT16 NumberOfSections;
  UINT32 TimeDateStamp;
  UINT32 PointerToSymbolTable;
  UINT32 NumberOfSymbols;
  // The section table starts this many bytes after the file header, so its position follows from
  // this field and not from the size of the structure below.
  UINT16 SizeOfOptionalHeader;
  UINT16 Characteristics;
};
static_assert(sizeof(IMAGE_FILE_HEADER) == 20, "COFF header");

struct IMAGE_DATA_DIRECTORY {
  UINT32 VirtualAddress;
  UINT32 Size;
};

struct IMAGE_OPTIONAL_HEADER32 {
  UINT16 Magic;
  UINT8 MajorLinkerVersion;
  UINT8 MinorLinkerVersion;
  UINT32 SizeOfCode;
  UINT32 SizeOfInitializedData;
  UINT32 SizeOfUninitializedData;
  UINT32 AddressOfEntryPoint;
  UINT32 BaseOfCode;
  UINT32 BaseOfData;
  UINT32 ImageBase;
  UINT32 SectionAlignment;
  UINT32 FileAlignment;
  UINT16 OperatingSystemVersion[2];
  UINT16 ImageVersion[2];
  UINT16 SubsystemVersion[2];
  UINT32 Win32VersionValue;
  UINT32 SizeOfImage;
  UINT32 SizeOfHeaders;
  UINT32 CheckSum;
  UINT16 Subsystem;
  UINT16 DllCharacteristics;
  UINT32 SizeOfStackReserve;
  UINT32 SizeOfStackCommit;
  UINT32 SizeOfHeapReserve;
  UINT32 SizeOfHeapCommit;
  UINT32 LoaderFlags;
  // Says how many DataDirectory entries are present; an index at or above it has no entry, even
  // though the array has 16.
  UINT32 NumberOfRvaAndSizes;
  IMAGE_DATA_DIRECTORY DataDirectory[16];
};
static_assert(__builtin_offsetof(IMAGE_OPTIONAL_HEADER32, ImageBase) == 28, "ImageBase");
static_assert(__builtin_offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage) == 56, "SizeOfImage");
static_assert(__builtin_offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) == 96, "directories");
static_assert(sizeof(IMAGE_OPTIONAL_HEADER32) == 224, "PE32 optional header");

struct IMAGE_NT_HEADERS32 {
  UINT32 Signature;
  IMAGE_FILE_HEADER FileHeader;
  IMAGE_OPTIONAL_HEADER32 OptionalHeader;
};
static_assert(sizeof(IMAGE_NT_HEADERS32) == 248, "NT headers");

struct IMAGE_SECTION_HEADER {
  UINT8 Name[8];
  // Where this exceeds SizeOfRawData, the rest of the section in memory is zeros.
  UINT32 VirtualSize;
  UINT32 VirtualAddress;
  UINT32 SizeOfRawData;
  UINT32 PointerToRawData;
  UINT32 PointerToRelocations;
  UINT32 PointerToLinenumbers;
  UINT16 NumberOfRelocations;
  UINT16 NumberOfLinenumbers;
  UINT32 Characteristics;
};
static_assert(sizeof(IMAGE_SECTION_HEADER) == 40, "section header");

struct IMAGE_BASE_RELOCATION {
  UINT32 VirtualAddress;
  // Counts this header and the 16-bit entries behind it: 0x10 means four entries. An entry holds
  // its type in the top four bits and an offset from VirtualAddress below, so 0x3010 is a HIGHLOW
  // at offset 0x010.
  UINT32 SizeOfBlock;
};
static_assert(sizeof(IMAGE_BASE_RELOCATION) == 8, "relocation block header");
