// The test bed's PE32 loader on the built images: a copy cleared before it is
// loaded (memory left from a boot before must not show through .bss), nothing
// written past the image, no section past SizeOfImage, and the in-place check
// of the images Pei.fv carries.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/pei/core/FvReader.h"
#include "machine/pei/core/PeImage.h"
#include "machine/pei/core/PeLoader.h"
#include "support/BaseMemory.h"
#include "support/Print.h"

// The console of the test bed, as lines in the test.
std::string gPrinted;
// Defined outside the unnamed namespace so that the loader's own calls link to it. Text is
// appended and never cleared here; a test that compares the output has to empty gPrinted before
// the call it looks at.
void Print(const CHAR8 *Format, ...) {
  CHAR8 Line[256];
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  UINTN Length = FormatIntoBuffer(Line, sizeof(Line), 0, Format, Arguments);
  VA_END(Arguments);
  gPrinted.append(Line, Length);
}

namespace {

// A file that cannot be opened yields an empty vector and no error. The callers therefore check
// the size before they look into the bytes.
std::vector<UINT8> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(In), {});
}

// Follows the offset stored at 0x3C to the NT headers. The result refers into the vector and is
// good only as long as its buffer is. There is no bounds check, so the caller has to know that the
// file is large enough.
const IMAGE_NT_HEADERS32 &Headers(const std::vector<UINT8> &Image) {
  return *(const IMAGE_NT_HEADERS32 *)&Image[LoadUnaligned32(&Image[0x3C])];
}

const char *const Names[] = {"Switchboard", "Logbook", "Wakeup"};

// Both loads go to the same address because relocation writes values that depend on it; at two
// addresses the images would differ for that reason alone.
TEST(PeLoader, ACopyIsClearedFirstAndStaysInsideItsImage) {
  for (const char *Name : Names) {
    SCOPED_TRACE(Name);
    std::vector<UINT8> File = ReadFile(std::string(FIRMWARE_DIR "/") + Name + ".efi");
    ASSERT_GT(File.size(), 0x200u) << "build the firmware preset first";
    UINTN Size = Headers(File).OptionalHeader.SizeOfImage;
    // Room for the image and a guard behind it, at the same address twice:
    // once on zeros, once on what a previous boot could have left there.
    std::vector<UINT8> Memory(Size + 64);
    LoadedImage OnZeros = {}, OnGarbage = {};
    std::fill(Memory.begin(), Memory.end(), 0x00);
    ASSERT_TRUE(LoadPeImage(File.data(), File.size(), (UINTN)Memory.data(), &OnZeros)) << gPrinted;
    // Kept aside, as the second load reuses the same memory. A byte the loader leaves alone is
    // 0x00 here and 0xA5 there, so it shows up as a difference.
    std::vector<UINT8> Expected(Memory.begin(), Memory.begin() + Size);
    std::fill(Memory.begin(), Memory.end(), 0xA5);
    ASSERT_TRUE(LoadPeImage(File.data(), File.size(), (UINTN)Memory.data(), &OnGarbage)) << gPrinted;
    UINTN Differ = 0, First = Size;
    for (UINTN At = 0; At < Size; At++) {
      // The count goes up for each byte that differs, but First is set only while it is still 0,
      // so it keeps the lowest offset.
      if (Memory[At] != Expected[At] && Differ++ == 0) First = At;
    }
    EXPECT_EQ(Differ, 0u) << "bytes left from before, the first at image offset 0x" << std::hex << First;
    for (UINTN At = Size; At < Memory.size(); At++) ASSERT_EQ(Memory[At], 0xA5) << "written past the image at +" << At - Size;
    EXPECT_EQ(OnGarbage.Relocations, OnZeros.Relocations);
    // An image without relocations would make the comparison above say nothing about them.
    EXPECT_GT(OnGarbage.Relocations, 0u);
    // The section without file bytes (.data here) is zeros after the load.
    const auto &Nt = Headers(File);
    // The section table starts behind the optional header, whose length is taken from the file
    // header and not from the structure's size.
    const auto *Sections = (const IMAGE_SECTION_HEADER *)((const UINT8 *)&Nt.OptionalHeader + Nt.FileHeader.SizeOfOptionalHeader);
    for (UINTN Index = 0; Index < Nt.FileHeader.NumberOfSections; Index++) {
      const IMAGE_SECTION_HEADER &Section = Sections[Index];
      // The part of a section that has no bytes in the file. With SizeOfRawData 0x20 and
      // VirtualSize 0x60 it is 0x20 to 0x5F from the section's start; when the file holds as much
      // as memory needs, the loop does not run. Memory still has the load over 0xA5, so a zero
      // here was written by the loader.
      for (UINTN At = Section.VirtualAddress + Section.SizeOfRawData; At < Section.VirtualAddress + Section.VirtualSize; At++) {
        ASSERT_EQ(Memory[At], 0) << "uninitialised data at 0x" << std::hex << At << " not cleared";
      }
    }
  }
}

// Picks the section with the highest VirtualAddress, wherever it stands in the table, because that
// is the one next to the image's end. The image must have at least one section. The result refers
// into the vector, so edits through it change the image.
IMAGE_SECTION_HEADER &LastSection(std::vector<UINT8> &Image) {
  auto &Nt = (IMAGE_NT_HEADERS32 &)Headers(Image);
  auto *Sections = (IMAGE_SECTION_HEADER *)((UINT8 *)&Nt.OptionalHeader + Nt.FileHeader.SizeOfOptionalHeader);
  IMAGE_SECTION_HEADER *Last = &Sections[0];
  for (UINTN Index = 1; Index < Nt.FileHeader.NumberOfSections; Index++) {
    if (Sections[Index].VirtualAddress > Last->VirtualAddress) Last = &Sections[Index];
  }
  return *Last;
}

// The image's last section (.reloc, with file bytes) against SizeOfImage, on
// each side of the bound: what it copies from the file, and what it asks
// for in memory beyond that.
TEST(PeLoader, NoSectionRunsPastSizeOfImage) {
  struct Case {
    const char *What;
    void (*Edit)(IMAGE_OPTIONAL_HEADER32 &, IMAGE_SECTION_HEADER &);
    BOOLEAN Taken;
  };
  // The rows come in pairs, one on the bound and one a byte past it. With a section at 0x1000 and
  // a VirtualSize of 0x80, a SizeOfImage of 0x1080 is taken and 0x107F is refused.
  const Case Cases[] = {
      {"its bytes end at SizeOfImage",
       [](IMAGE_OPTIONAL_HEADER32 &O, IMAGE_SECTION_HEADER &S) { O.SizeOfImage = S.VirtualAddress + S.VirtualSize; },
       TRUE},
      {"its bytes one past SizeOfImage",
       [](IMAGE_OPTIONAL_HEADER32 &O, IMAGE_SECTION_HEADER &S) { O.SizeOfImage = S.VirtualAddress + S.VirtualSize - 1; },
       FALSE},
      {"without a VirtualSize, its file bytes end at SizeOfImage",
       [](IMAGE_OPTIONAL_HEADER32 &O, IMAGE_SECTION_HEADER &S) {
         // With no VirtualSize the section's extent has to come from SizeOfRawData: 0x100 file
         // bytes at 0x1000 need a SizeOfImage of 0x1100.
         S.VirtualSize = 0;
         O.SizeOfImage = S.VirtualAddress + S.SizeOfRawData;
       },
       TRUE},
      {"without a VirtualSize, its file bytes one past SizeOfImage",
       [](IMAGE_OPTIONAL_HEADER32 &O, IMAGE_SECTION_HEADER &S) {
         S.VirtualSize = 0;
         // One byte less than the file bytes need. A loader that went by the VirtualSize of 0
         // alone would see a section of no length and take it.
         O.SizeOfImage = S.VirtualAddress + S.SizeOfRawData - 1;
       },
       FALSE},
      {"its zero-filled tail ends at SizeOfImage",
       [](IMAGE_OPTIONAL_HEADER32 &O, IMAGE_SECTION_HEADER &S) { S.VirtualSize = O.SizeOfImage - S.VirtualAddress; },
       TRUE},
      {"its zero-filled tail one past SizeOfImage",
       [](IMAGE_OPTIONAL_HEADER32 &O, IMAGE_SECTION_HEADER &S) { S.VirtualSize = O.SizeOfImage - S.VirtualAddress + 1; },
       FALSE},
  };
  for (const char *Name : Names) {
    const std::vector<UINT8> Built = ReadFile(std::string(FIRMWARE_DIR "/") + Name + ".efi");
    ASSERT_GT(Built.size(), 0x200u) << "build the firmware preset first";
    for (const Case &Entry : Cases) {
      SCOPED_TRACE(std::string(Name) + ": " + Entry.What);
      // Each row edits a fresh copy, and the two references below point into that copy.
      std::vector<UINT8> File = Built;
      auto &Optional = ((IMAGE_NT_HEADERS32 &)Headers(File)).OptionalHeader;
      IMAGE_SECTION_HEADER &Last = LastSection(File);
      Entry.Edit(Optional, Last);
      // Read only after the edit, since several rows change SizeOfImage. The buffer and the place
      // where the guard begins both depend on the new value.
      UINTN Size = Optional.SizeOfImage;
      std::vector<UINT8> Memory(Size + 0x200, 0xA5);
      LoadedImage Loaded = {};
      gPrinted.clear();
      BOOLEAN Taken = LoadPeImage(File.data(), File.size(), (UINTN)Memory.data(), &Loaded);
      EXPECT_STREQ(Taken ? "taken" : "refused", Entry.Taken ? "taken" : "refused") << gPrinted;
      if (!Entry.Taken) {
        // The whole output has to match, so an image refused for another reason, or with further
        // lines printed, fails the row.
        EXPECT_EQ(gPrinted, "[pei] PE32 image refused: section runs past SizeOfImage\r\n");
      }
      // Looks for the first guard byte that is no longer 0xA5. Refused images are checked too: a
      // refusal must not come after a write past the end.
      UINTN Past = Size;
      while (Past < Memory.size() && Memory[Past] == 0xA5) Past++;
      EXPECT_EQ(Past, Memory.size()) << "written past SizeOfImage at +" << Past - Size;
    }
  }
}

// Pei.fv's first PEIM copied to an address of the test's, and told (in its
// ImageBase) that it lies there, then edited one way at a time.
class InPlace : public testing::Test {
 public:
  // Also called by the table test before each row, so it has to renew all the state a row can
  // change: the bytes, the Image pointer, the ImageBase and the printed text.
  void SetUp() override {
    std::vector<UINT8> Volume = ReadFile(FIRMWARE_DIR "/Pei.fv");
    ASSERT_GT(Volume.size(), 0u) << "build the firmware preset first";
    FvVolume Read;
    ASSERT_EQ(ReadFirmwareVolume(Volume.data(), Volume.size(), &Read), nullptr);
    ASSERT_GT(Read.FileCount, 0u);
    Size = Read.Files[0].Pe32Size;
    // The spare 0x100 bytes cover up to 0x3F lost to the alignment and the few bytes by which a
    // row moves the image.
    Storage.assign(Size + 0x100, 0);
    // Rounds up to the next multiple of 64: storage at 0x1010 gives 0x104F, and clearing the low
    // six bits leaves 0x1040.
    Image = (UINT8 *)(((UINTN)Storage.data() + 0x3F) & ~(UINTN)0x3F);   // aligned to 64
    // A copy is needed because the volume is local to this function and Pe32 points into it.
    std::memcpy(Image, Read.Files[0].Pe32, Size);
    // Has to follow the copy, which would overwrite the field with the address the volume was
    // built for.
    SetImageBase((UINTN)Image);
    gPrinted.clear();
  }
  // Worked out from Image on each call, so it follows when a row moves the image.
  IMAGE_NT_HEADERS32 &Nt() { return *(IMAGE_NT_HEADERS32 *)(Image + LoadUnaligned32(Image + 0x3C)); }
  IMAGE_SECTION_HEADER *Sections() {
    return (IMAGE_SECTION_HEADER *)((UINT8 *)&Nt().OptionalHeader + Nt().FileHeader.SizeOfOptionalHeader);
  }
  // The field has 32 bits in a PE32 image, so only an address that fits into them is stored whole.
  void SetImageBase(UINTN Base) { Nt().OptionalHeader.ImageBase = (UINT32)Base; }
  std::vector<UINT8> Storage;
  UINT8 *Image = nullptr;
  UINTN Size = 0;
};

TEST_F(InPlace, AnImageAtItsImageBaseRunsWhereItLies) {
  // Taken before the check, to show afterwards that not one byte of the image was changed.
  std::vector<UINT8> Before(Image, Image + Size);
  LoadedImage Loaded = {};
  ASSERT_TRUE(CheckPeImageInPlace(Image, Size, &Loaded)) << gPrinted;
  EXPECT_EQ(Loaded.LoadAddress, (UINTN)Image);
  EXPECT_EQ(Loaded.EntryPoint, (UINTN)Image + Nt().OptionalHeader.AddressOfEntryPoint);
  EXPECT_EQ(Loaded.Relocations, 0u);
  EXPECT_EQ(std::vector<UINT8>(Image, Image + Size), Before) << "nothing is copied or relocated";
}

TEST_F(InPlace, WhatCannotRunWhereItLiesIsRefusedWithTheReason) {
  struct Case {
    const char *What;
    void (*Edit)(InPlace &);
    UINTN Shift;        // the image checked this many bytes further on (moved there)
    // Only a part of the message, looked for anywhere in the output.
    const char *Printed;
  };
  const Case Cases[] = {
      {"ImageBase 32 above its address", [](InPlace &T) { T.SetImageBase((UINTN)T.Image + 32); }, 0,
       "is not its address"},
      {"ImageBase 32 below its address", [](InPlace &T) { T.SetImageBase((UINTN)T.Image - 32); }, 0,
       "is not its address"},
      {"an address off its section alignment", [](InPlace &T) { T.SetImageBase((UINTN)T.Image + 4); }, 4,
       "not a multiple of its section alignment"},
      {"a section at a file offset of its own", [](InPlace &T) { T.Sections()[0].PointerToRawData -= 0x20; }, 0,
       "does not lie at its virtual address"},
      {"a section shorter in the file than in memory",
       [](InPlace &T) { T.Sections()[0].SizeOfRawData = T.Sections()[0].VirtualSize - 1; }, 0,
       "does not lie at its virtual address"},
      {"an image larger than the file", [](InPlace &T) { T.Nt().OptionalHeader.SizeOfImage += 0x20; }, 0,
       "smaller than the image"},
      {"a section one byte past SizeOfImage",
       [](InPlace &T) {
         IMAGE_SECTION_HEADER &Last = T.Sections()[T.Nt().FileHeader.NumberOfSections - 1];
         // Makes the section end one byte behind the image: with SizeOfImage 0x1100 and the
         // section at 0x1000 the size becomes 0x101. This uses the last entry of the table, not
         // the highest address.
         Last.SizeOfRawData = T.Nt().OptionalHeader.SizeOfImage - Last.VirtualAddress + 1;
       },
       0, "does not lie at its virtual address"},
  };
  for (const Case &Entry : Cases) {
    // Undoes the row before, so the edits do not add up.
    SetUp();
    Entry.Edit(*this);
    // The edit has already written the new address into ImageBase, and the move carries it along.
    // For the row with a shift of 4 the image then lies where it says, and only the alignment is
    // wrong.
    if (Entry.Shift) {
      // Source and target overlap in all but the shifted bytes, which memcpy does not allow.
      std::memmove(Image + Entry.Shift, Image, Size);
      Image += Entry.Shift;
    }
    LoadedImage Loaded = {};
    EXPECT_FALSE(CheckPeImageInPlace(Image, Size, &Loaded)) << Entry.What;
    EXPECT_NE(gPrinted.find(Entry.Printed), std::string::npos) << Entry.What << ": " << gPrinted;
  }
}

}  // namespace
