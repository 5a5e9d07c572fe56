// The in-place path's mapping of a volume, on volumes built in the test: the
// room at the map address bounds its size, and the map address must meet the
// alignment the volume's attributes state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "machine/pei/core/VolumeMap.h"
#include "machine/pei/core/tests/CraftedVolume.h"
#include "machine/pei/os/tests/ConsoleCapture.h"

namespace {

using crafted::Bytes;

constexpr UINT8 Untouched = 0x5A;

// Memory the test maps volumes into: Size bytes aligned to 128 KiB, so an
// offset of 64 KiB into it is aligned to 64 KiB and no more.
struct MapArea {
  static constexpr UINTN Alignment = 0x20000;
  static constexpr UINTN Size = 0x40000;
  UINT8 *Bytes = (UINT8 *)std::aligned_alloc(Alignment, Size);
  MapArea() { std::memset(Bytes, Untouched, Size); }
  ~MapArea() { std::free(Bytes); }
  // The first byte from Offset on that is not Untouched, or Size.
  UINTN FirstWritten(UINTN Offset) const {
    while (Offset < Size && Bytes[Offset] == Untouched) Offset++;
    return Offset;
  }
};

crafted::Volume AlignedTo(UINT32 Alignment) {
  crafted::Volume Out;
  Out.Files = {crafted::Peim(1, "One"), crafted::Peim(2, "Two")};
  Out.Alignment = Alignment;
  return Out;
}

TEST(VolumeMap, TheRoomAtTheMapAddressBoundsTheVolume) {
  crafted::Volume Shape = AlignedTo(8);
  const Bytes Volume = Shape.Build();
  struct Case {
    const char *What;
    UINTN Room;
    BOOLEAN Taken;
  };
  const Case Cases[] = {
      {"room to spare", Volume.size() + 8, TRUE},
      {"a volume that exactly fills the room", Volume.size(), TRUE},
      {"a volume one byte larger than the room", Volume.size() - 1, FALSE},
      {"no room at all", 0, FALSE},
  };
  for (const Case &Entry : Cases) {
    SCOPED_TRACE(Entry.What);
    MapArea Area;
    machine_test::Printed().clear();
    FvVolume Read = {};
    UINTN Base = (UINTN)Area.Bytes;
    BOOLEAN Taken = MapFirmwareVolume(Volume.data(), Volume.size(), Base, Entry.Room, &Read);
    EXPECT_STREQ(Taken ? "taken" : "refused", Entry.Taken ? "taken" : "refused") << machine_test::Printed();
    if (Entry.Taken) {
      EXPECT_EQ(std::memcmp(Area.Bytes, Volume.data(), Volume.size()), 0) << "the volume is not whole at its address";
      EXPECT_EQ(Area.FirstWritten(Volume.size()), Area.Size) << "written past the volume";
      ASSERT_EQ(Read.FileCount, 2u);
      EXPECT_EQ((UINTN)Read.Files[0].Pe32 - Base, (UINTN)(Shape.FileOffsets[0] + 24 + 8 + 4))
          << "the PEIMs are not read where the volume is mapped";
    } else {
      EXPECT_EQ(Area.FirstWritten(0), Area.Size) << "a volume that does not fit was written";
      char Line[96];
      std::snprintf(Line, sizeof(Line), "[pei] firmware volume of %u bytes does not fit at 0x%X\r\n",
                    (unsigned)Volume.size(), (unsigned)Base);
      EXPECT_EQ(machine_test::Printed(), Line);
    }
  }
}

TEST(VolumeMap, TheMapAddressMeetsTheVolumesAlignment) {
  struct Case {
    UINT32 Alignment;   // the volume's EFI_FVB2_ALIGNMENT, in bytes
    UINTN Offset;       // of the map address into the 128 KiB-aligned area
    BOOLEAN Taken;
  };
  const Case Cases[] = {
      {128, 0, TRUE},          // as Pei.fv states it, at a 128-byte boundary
      {128, 0x80, TRUE},
      {128, 0x40, FALSE},      // aligned to 64 only
      {128, 0x08, FALSE},
      {0x10000, 0, TRUE},      // the largest a file's data alignment reaches
      {0x10000, 0x10000, TRUE},
      {0x10000, 0x8000, FALSE},
      {0x20000, 0x10000, FALSE},
      {8, 0x08, TRUE},         // the files' own alignment
      {16, 0x08, FALSE},
  };
  for (const Case &Entry : Cases) {
    SCOPED_TRACE(testing::Message() << "aligned to 0x" << std::hex << Entry.Alignment << ", mapped at +0x" << Entry.Offset);
    const Bytes Volume = AlignedTo(Entry.Alignment).Build();
    MapArea Area;
    machine_test::Printed().clear();
    FvVolume Read = {};
    BOOLEAN Taken = MapFirmwareVolume(Volume.data(), Volume.size(), (UINTN)Area.Bytes + Entry.Offset,
                                      Area.Size - Entry.Offset, &Read);
    EXPECT_STREQ(Taken ? "taken" : "refused", Entry.Taken ? "taken" : "refused") << machine_test::Printed();
    EXPECT_EQ(Read.Alignment, Entry.Alignment) << "the attribute as the reader took it";
    std::string Refusal = "[pei] firmware volume refused: aligned to " + std::to_string(Entry.Alignment) + ", not mapped so\r\n";
    EXPECT_EQ(machine_test::Printed().find(Refusal) != std::string::npos, !Entry.Taken) << machine_test::Printed();
  }
}

}  // namespace
