// The E820 map handed to Linux: the BIOS's map with the test bed's ranges
// taken out of its RAM, and the limits of the boot_params table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/pei/os/LinuxBoot.h"
#include "machine/pei/os/tests/ConsoleCapture.h"

namespace {

constexpr UINT32 Ram = E820_RAM, Res = E820_RESERVED, AcpiNvs = 4;

// Half-open: End is the first address past the range. E820 entries carry a length instead, so the
// helpers convert in both directions.
struct Range {
  UINT64 Base, End;
  UINT32 Type;
  bool operator==(const Range &Other) const = default;
};

// A multiboot memory map; ExtraBytes widens each entry's Size field.
struct MemoryMap {
  // Owns the entries Info.MmapAddr points at, so the object must outlive the call that reads the
  // map.
  std::vector<UINT8> Bytes;
  MultibootInfo Info{};

  // Packs each entry as Size, base, length and type without padding. Size does not count its own
  // four bytes: a plain entry says 20 and takes up 24.
  MemoryMap(const std::vector<Range> &Ranges, UINT32 ExtraBytes = 0) {
    for (const Range &Entry : Ranges) {
      UINT32 Size = 20 + ExtraBytes;
      UINT64 Length = Entry.End - Entry.Base;
      const UINT8 *Fields[] = {(const UINT8 *)&Size, (const UINT8 *)&Entry.Base, (const UINT8 *)&Length,
                               (const UINT8 *)&Entry.Type};
      const size_t Widths[] = {4, 8, 8, 4};
      for (int Field = 0; Field < 4; Field++) Bytes.insert(Bytes.end(), Fields[Field], Fields[Field] + Widths[Field]);
      // The filler is not zero, so a reader that steps by a fixed 24 bytes finds 0xCCCCCCCC as the
      // next entry's Size.
      Bytes.insert(Bytes.end(), ExtraBytes, 0xCC);
    }
    Info.Flags = MULTIBOOT_INFO_MEM_MAP;
    // Size and address are taken after the last insert, because a growing vector may move its
    // bytes.
    Info.MmapLength = (UINT32)Bytes.size();
    Info.MmapAddr = (UINT32)(UINTN)Bytes.data();
  }
};

struct Hole {
  UINT64 Base, End;
};

// Keeps the order given and sorts nothing, so the unsorted and overlapping lists below reach
// BuildE820Map as written.
std::vector<E820Range> Holes(const std::vector<Hole> &Ranges) {
  std::vector<E820Range> Result;
  for (const Hole &Entry : Ranges) Result.push_back({Entry.Base, Entry.End - Entry.Base, E820_RESERVED});
  return Result;
}

// Clears the captured text first, so a message found afterwards comes from this call. Out receives
// whatever Count reports, even when the build fails.
bool Build(const MemoryMap &Map, const std::vector<Hole> &Reserved, std::vector<Range> *Out) {
  std::vector<E820Range> Holes_ = Holes(Reserved);
  E820Range Entries[LINUX_MAX_E820];
  UINTN Count = 0;
  machine_test::Printed().clear();
  BOOLEAN Built = BuildE820Map(&Map.Info, Holes_.data(), Holes_.size(), Entries, &Count);
  Out->clear();
  for (UINTN Index = 0; Index < Count; Index++) {
    Out->push_back({Entries[Index].Base, Entries[Index].Base + Entries[Index].Length, Entries[Index].Type});
  }
  return Built;
}

struct MapCase {
  const char *Name;
  std::vector<Range> Bios;
  std::vector<Hole> Reserved;
  std::vector<Range> Expected;
};

// Reserved pieces appear only where a hole covers RAM: a hole over a gap adds nothing. Touching
// reserved pieces become one entry, as in the second case, where the hole 0x90000-0x9FC00 and the
// BIOS entry 0x9FC00-0xA0000 give 0x90000-0xA0000.
const MapCase MapCases[] = {
    {"a hole inside one RAM range",
     {{0x100000, 0x20000000, Ram}},
     {{0x200000, 0x300000}},
     {{0x100000, 0x200000, Ram}, {0x200000, 0x300000, Res}, {0x300000, 0x20000000, Ram}}},
    {"holes at both ends, one covering a whole range; BIOS entries between kept",
     {{0x0, 0x9FC00, Ram}, {0x9FC00, 0xA0000, Res}, {0x100000, 0x2000000, Ram}, {0x2000000, 0x8000000, Ram}},
     {{0x0, 0x10000}, {0x90000, 0x9FC00}, {0x100000, 0x2000000}},
     {{0x0, 0x10000, Res}, {0x10000, 0x90000, Ram}, {0x90000, 0xA0000, Res}, {0x100000, 0x2000000, Res},
      {0x2000000, 0x8000000, Ram}}},
    {"one reserved range across two RAM ranges and the gap between them",
     {{0x0, 0x80000, Ram}, {0x100000, 0x200000, Ram}},
     {{0x70000, 0x180000}},
     {{0x0, 0x70000, Ram}, {0x70000, 0x80000, Res}, {0x100000, 0x180000, Res}, {0x180000, 0x200000, Ram}}},
    {"reserved ranges that only touch a RAM range leave it whole",
     {{0x100000, 0x200000, Ram}},
     {{0xF0000, 0x100000}, {0x200000, 0x210000}},
     {{0x100000, 0x200000, Ram}}},
    {"one-byte hole at the first and at the last byte",
     {{0x100000, 0x200000, Ram}},
     {{0x100000, 0x100001}, {0x1FFFFF, 0x200000}},
     {{0x100000, 0x100001, Res}, {0x100001, 0x1FFFFF, Ram}, {0x1FFFFF, 0x200000, Res}}},
    {"a non-RAM entry under a reserved range keeps its type",
     {{0x100000, 0x200000, Ram}, {0x200000, 0x210000, AcpiNvs}, {0x210000, 0x400000, Ram}},
     {{0x1F0000, 0x220000}},
     {{0x100000, 0x1F0000, Ram}, {0x1F0000, 0x200000, Res}, {0x200000, 0x210000, AcpiNvs},
      {0x210000, 0x220000, Res}, {0x220000, 0x400000, Ram}}},
    {"RAM above 4 GiB",
     {{0x100000000ull, 0x180000000ull, Ram}},
     {{0x100000, 0x2000000}},
     {{0x100000000ull, 0x180000000ull, Ram}}},
};

TEST(E820Map, ReservedRangesAreTakenOutOfRam) {
  for (const MapCase &Case : MapCases) {
    std::vector<Range> Out;
    EXPECT_TRUE(Build(MemoryMap(Case.Bios), Case.Reserved, &Out)) << Case.Name << "\n" << machine_test::Printed();
    EXPECT_EQ(Out, Case.Expected) << Case.Name;
  }
}

// Four extra bytes make Size 24 and the distance between entries 28.
TEST(E820Map, EntrySizeFieldIsHonoured) {
  std::vector<Range> Out;
  ASSERT_TRUE(Build(MemoryMap({{0x0, 0x9FC00, Ram}, {0x100000, 0x400000, Ram}}, 4), {{0x200000, 0x300000}}, &Out));
  EXPECT_EQ(Out, (std::vector<Range>{{0x0, 0x9FC00, Ram}, {0x100000, 0x200000, Ram}, {0x200000, 0x300000, Res},
                                     {0x300000, 0x400000, Ram}}));
}

// N RAM ranges apart from each other, each ending in a hole, then Whole
// ranges without one: 2 N + Whole entries.
bool BuildSplitRanges(UINTN N, UINTN Whole) {
  std::vector<Range> Bios;
  std::vector<Hole> Reserved;
  // The ranges are 1 MiB long and 16 MiB apart, so no two can merge. With a hole, the first gives
  // RAM 0x1000000-0x1080000 and reserved 0x1080000-0x1100000.
  for (UINTN Index = 0; Index < N + Whole; Index++) {
    UINT64 Base = 0x1000000ull * (Index + 1);
    Bios.push_back({Base, Base + 0x100000, Ram});
    if (Index < N) Reserved.push_back({Base + 0x80000, Base + 0x100000});
  }
  std::vector<Range> Out;
  // FALSE means either a refused build or a wrong entry count.
  return Build(MemoryMap(Bios), Reserved, &Out) && Out.size() == 2 * N + Whole;
}

TEST(E820Map, RefusesWhatItCannotHandOver) {
  // With the limit of 128 the message names, 64 split ranges fill the table exactly. One more
  // whole range needs 129 entries and a 65th split range 130, and both must be refused.
  EXPECT_TRUE(BuildSplitRanges(LINUX_MAX_E820 / 2, 0));
  EXPECT_FALSE(BuildSplitRanges(LINUX_MAX_E820 / 2, 1));
  EXPECT_FALSE(BuildSplitRanges(LINUX_MAX_E820 / 2 + 1, 0));
  EXPECT_NE(machine_test::Printed().find("more than 128 E820 entries"), std::string::npos);

  std::vector<Range> Out;
  MemoryMap Map({{0x100000, 0x200000, Ram}});
  // These two holes are disjoint but in descending order.
  EXPECT_FALSE(Build(Map, {{0x180000, 0x190000}, {0x120000, 0x130000}}, &Out));
  EXPECT_NE(machine_test::Printed().find("overlap or are not sorted"), std::string::npos);
  // The second hole starts one byte before the first ends, the smallest overlap; the next line
  // moves it to 0x140000, where the holes only touch and are accepted.
  EXPECT_FALSE(Build(Map, {{0x120000, 0x140000}, {0x13FFFF, 0x150000}}, &Out));
  EXPECT_TRUE(Build(Map, {{0x120000, 0x140000}, {0x140000, 0x150000}}, &Out));

  // The entries stay in place, so the refusal can come only from the missing flag.
  Map.Info.Flags = 0;
  EXPECT_FALSE(Build(Map, {}, &Out));
  EXPECT_NE(machine_test::Printed().find("no multiboot memory map"), std::string::npos);
}

}  // namespace
