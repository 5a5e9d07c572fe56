// The firmware volume the PEIMs come in: the FFS2 layout as the PI standard
// defines it, and a walk that checks the volume header, each file's header
// and data checksums and state, and finds each PEIM's sections.
#pragma once
#include "efi/Types.h"

// EFI_FIRMWARE_FILE_SYSTEM2_GUID
#define FV_FFS2_GUID \
  { 0x8C8CE578, 0x8A3D, 0x4F1C, { 0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3 } }
#define FV_SIGNATURE 0x4856465Fu         // "_FVH"
#define FV_REVISION 2
#define FVB2_ERASE_POLARITY 0x00000800u
#define EFI_FVB2_ALIGNMENT 0x001F0000u   // log2 of the volume's alignment
#define EFI_FVB2_ALIGNMENT_SHIFT 16

struct EFI_FV_BLOCK_MAP_ENTRY {
  UINT32 NumBlocks;
  UINT32 Length;
};

struct EFI_FIRMWARE_VOLUME_HEADER {
  UINT8 ZeroVector[16];
  EFI_GUID FileSystemGuid;
  UINT64 FvLength;
  UINT32 Signature;
  UINT32 Attributes;
  UINT16 HeaderLength;
  UINT16 Checksum;
  UINT16 ExtHeaderOffset;
  UINT8 Reserved[1];
  UINT8 Revision;
  EFI_FV_BLOCK_MAP_ENTRY BlockMap[1];
};
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 0x40, "header with one block map entry");
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 0x20);
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, HeaderLength) == 0x30);
static_assert(__builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, BlockMap) == 0x38);

#define EFI_FV_FILETYPE_PEIM 0x06
#define EFI_FV_FILETYPE_FFS_PAD 0xF0
#define FFS_ATTRIB_LARGE_FILE 0x01
#define FFS_ATTRIB_DATA_ALIGNMENT_2 0x02 // the alignments above 64 KiB
#define FFS_ATTRIB_DATA_ALIGNMENT 0x38   // bits 3-5: 1, 16, 128, 512, 1K, 4K, 32K, 64K
#define FFS_ATTRIB_DATA_ALIGNMENT_SHIFT 3
#define FFS_ATTRIB_CHECKSUM 0x40
#define FFS_FIXED_CHECKSUM 0xAA
#define EFI_FILE_HEADER_CONSTRUCTION 0x01
#define EFI_FILE_HEADER_VALID 0x02
#define EFI_FILE_DATA_VALID 0x04
#define FFS_FILE_ALIGNMENT 8

struct EFI_FFS_FILE_HEADER {
  EFI_GUID Name;
  UINT8 HeaderChecksum;      // IntegrityCheck.Checksum.Header
  UINT8 FileChecksum;        // IntegrityCheck.Checksum.File
  UINT8 Type;
  UINT8 Attributes;
  UINT8 Size[3];
  UINT8 State;
};
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24);
static_assert(__builtin_offsetof(EFI_FFS_FILE_HEADER, State) == 23);

#define EFI_SECTION_PE32 0x10
#define EFI_SECTION_USER_INTERFACE 0x15
#define EFI_SECTION_PEI_DEPEX 0x1B

struct EFI_COMMON_SECTION_HEADER {
  UINT8 Size[3];
  UINT8 Type;
};
static_assert(sizeof(EFI_COMMON_SECTION_HEADER) == 4);

#define FV_MAX_FILES 8
#define FV_FILE_NAME_SIZE 32

struct FvFile {
  UINTN Offset;                    // of its header, from the start of the volume
  EFI_GUID Name;
  UINT8 Type;
  const UINT8 *Pe32;               // the PE32 section's body, or null
  UINTN Pe32Size;
  const UINT8 *Depex;              // the PEI_DEPEX section's body, or null when it has none
  UINTN DepexSize;
  CHAR8 UiName[FV_FILE_NAME_SIZE]; // USER_INTERFACE as ASCII; "" when it has none
};

struct FvRefusal {
  UINTN Offset;
  EFI_GUID Name;
  const CHAR8 *Why;
};

struct FvVolume {
  UINTN Size;
  UINTN Alignment;                 // what its attributes say, in bytes
  UINTN FileCount;                 // files accepted, in volume order
  FvFile Files[FV_MAX_FILES];
  UINTN RefusalCount;              // files refused, with the reason
  FvRefusal Refusals[FV_MAX_FILES];
  const CHAR8 *WalkEnd;            // why the walk stopped early, or null when it reached the free space
};

// Reads the volume of Size bytes at Base into Volume. Returns null when the
// volume header is sound, otherwise the reason it is refused. A file whose
// header checksum fails ends the walk (its size cannot be trusted); one whose
// data checksum, state or sections are wrong is refused and the walk goes on.
// Pad files (nameless, erased data) are skipped; a file whose data is not
// aligned as its attribute says, or more than the volume, is refused.
const CHAR8 *ReadFirmwareVolume(const UINT8 *Base, UINTN Size, FvVolume *Volume);
