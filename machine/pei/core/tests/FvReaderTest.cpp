// The test bed's volume reader on the Pei.fv the firmware build wrote.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/pei/core/Depex.h"
#include "machine/pei/core/FvReader.h"
#include "support/BaseMemory.h"

namespace {

std::vector<UINT8> ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(In), {});
}

const char *const Names[] = {"Switchboard", "Logbook", "Wakeup"};

class FvReader : public testing::Test {
 protected:
  void SetUp() override {
    Volume = ReadFile(FIRMWARE_DIR "/Pei.fv");
    ASSERT_GT(Volume.size(), 0u) << "build the firmware preset first";
    ASSERT_EQ(ReadFirmwareVolume(Volume.data(), Volume.size(), &Read), nullptr);
    ASSERT_EQ(Read.FileCount, 3u);
  }
  // The volume with one bit flipped, read again.
  const CHAR8 *ReadFlipped(UINTN Offset, UINT8 Bit, FvVolume *Out) {
    std::vector<UINT8> Copy = Volume;
    Copy[Offset] ^= Bit;
    return ReadFirmwareVolume(Copy.data(), Copy.size(), Out);
  }
  std::vector<UINT8> Volume;
  FvVolume Read;
};

TEST_F(FvReader, FindsEveryPeimWithItsSections) {
  EXPECT_EQ(Read.RefusalCount, 0u);
  EXPECT_EQ(Read.WalkEnd, nullptr);
  for (UINTN Index = 0; Index < 3; Index++) {
    const FvFile &File = Read.Files[Index];
    SCOPED_TRACE(Names[Index]);
    EXPECT_STREQ(File.UiName, Names[Index]);
    EXPECT_EQ(File.Type, EFI_FV_FILETYPE_PEIM);
    EXPECT_EQ(File.Offset % 8, 0u);
    // The image in its memory layout (SizeOfImage bytes), aligned to its
    // section alignment and rebased to its address with the volume at PEI_FV_BASE.
    std::vector<UINT8> Image = ReadFile(std::string(FIRMWARE_DIR "/") + Names[Index] + ".efi");
    ASSERT_GT(Image.size(), 0x100u);
    UINT32 Nt = LoadUnaligned32(&Image[0x3C]);
    UINT32 SizeOfImage = LoadUnaligned32(&Image[Nt + 24 + 56]);
    UINT32 SectionAlignment = LoadUnaligned32(&Image[Nt + 24 + 32]);
    ASSERT_EQ(File.Pe32Size, SizeOfImage);
    UINTN At = (UINTN)(File.Pe32 - Volume.data());
    EXPECT_EQ(At % SectionAlignment, 0u);
    EXPECT_EQ(LoadUnaligned32(File.Pe32 + Nt + 24 + 28), PEI_FV_BASE + At);
    EXPECT_EQ(LoadUnaligned32(&Image[Nt + 24 + 28]), 0x400000u) << "the linker's base, as the image file keeps it";
    ASSERT_NE(File.Depex, nullptr);
  }
  EXPECT_EQ(Read.Files[1].DepexSize, 18u);
  EXPECT_EQ(Read.Files[1].Depex[0], EFI_DEP_PUSH);
}

TEST_F(FvReader, AFlippedByteNeverPassesUnseen) {
  // Every byte of the volume header and of each file header, and a spread of
  // bytes through sections, padding and free space.
  std::vector<UINTN> Offsets;
  for (UINTN At = 0; At < 0x48; At++) Offsets.push_back(At);
  for (UINTN Index = 0; Index < 3; Index++) {
    UINTN Start = Read.Files[Index].Offset;
    for (UINTN At = 0; At < sizeof(EFI_FFS_FILE_HEADER); At++) Offsets.push_back(Start + At);
    // The erased padding after the file, up to the next 8-byte boundary, and its first byte past that.
    UINTN End = Start + (Volume[Start + 20] | Volume[Start + 21] << 8 | Volume[Start + 22] << 16);
    for (UINTN At = End; At <= ((End + 7) & ~7u); At++) Offsets.push_back(At);
  }
  for (UINTN At = 0x48; At < Volume.size(); At += 61) Offsets.push_back(At);
  for (UINTN Offset : Offsets) {
    for (UINT8 Bit : {0x01, 0x80}) {
      FvVolume Out;
      const CHAR8 *Why = ReadFlipped(Offset, Bit, &Out);
      BOOLEAN Seen = Why != nullptr || Out.RefusalCount != 0 || Out.WalkEnd != nullptr || Out.FileCount != 3;
      EXPECT_TRUE(Seen) << "bit " << int(Bit) << " of byte 0x" << std::hex << Offset;
    }
  }
}

TEST_F(FvReader, ADataChecksumFailureRefusesOnlyThatFile) {
  const FvFile &Switchboard = Read.Files[0];
  FvVolume Out;
  ASSERT_EQ(ReadFlipped(Switchboard.Offset + 24 + 0x400, 0x20, &Out), nullptr);
  ASSERT_EQ(Out.RefusalCount, 1u);
  EXPECT_STREQ(Out.Refusals[0].Why, "data checksum wrong");
  EXPECT_EQ(Out.Refusals[0].Offset, Switchboard.Offset);
  EXPECT_EQ(Out.WalkEnd, nullptr);
  ASSERT_EQ(Out.FileCount, 2u);
  EXPECT_STREQ(Out.Files[0].UiName, "Logbook");
  EXPECT_STREQ(Out.Files[1].UiName, "Wakeup");
}

TEST_F(FvReader, AHeaderChecksumFailureEndsTheWalkThere) {
  // The size of a file whose header fails cannot be trusted: nothing after it is read.
  const FvFile &Logbook = Read.Files[1];
  FvVolume Out;
  ASSERT_EQ(ReadFlipped(Logbook.Offset + 3, 0x01, &Out), nullptr);
  ASSERT_EQ(Out.FileCount, 1u);
  EXPECT_STREQ(Out.Files[0].UiName, "Switchboard");
  ASSERT_EQ(Out.RefusalCount, 1u);
  EXPECT_STREQ(Out.Refusals[0].Why, "header checksum wrong");
  EXPECT_NE(Out.WalkEnd, nullptr);
}

TEST_F(FvReader, AVolumeOfTheWrongLengthIsRefused) {
  EXPECT_NE(ReadFirmwareVolume(Volume.data(), Volume.size() - 8, &Read), nullptr);
  std::vector<UINT8> Longer = Volume;
  Longer.resize(Volume.size() + 8, 0xFF);
  EXPECT_NE(ReadFirmwareVolume(Longer.data(), Longer.size(), &Read), nullptr);
}

}  // namespace
