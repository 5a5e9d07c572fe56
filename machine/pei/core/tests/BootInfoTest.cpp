// The kept multiboot information: a module file changed, swapped or cut after
// the first boot is noticed, in its words and in its tail bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/pei/core/BootInfo.h"
#include "machine/pei/os/tests/ConsoleCapture.h"

namespace {

// Saves boot information for a single module file, then checks whether later changes to that file
// are reported. The fixture fills the file and saves in its constructor, so each test starts from
// a recorded state and damages the same buffer in place.
struct BootWithOneModule {
  std::vector<UINT8> File;
  MultibootModule Entry{};
  MultibootInfo Info{};
  char Name[8] = "Pei.fv";

  explicit BootWithOneModule(size_t Size) : File(Size) {
    // Neighbouring bytes differ, so swapping them is a real change: indexes 8 and 9 hold 59 and
    // 66.
    for (size_t Index = 0; Index < Size; Index++) File[Index] = (UINT8)(Index * 7 + 3);
    // The multiboot fields are 32 bits wide, so these addresses must fit in them.
    Entry.ModStart = (UINT32)(uintptr_t)File.data();
    Entry.ModEnd = Entry.ModStart + (UINT32)Size;
    Entry.String = (UINT32)(uintptr_t)Name;
    Info.Flags = MULTIBOOT_INFO_MODS;
    Info.ModsCount = 1;
    Info.ModsAddr = (UINT32)(uintptr_t)&Entry;
    // Emptied so that the tests can compare the whole output, not search in it.
    machine_test::Printed().clear();
    EXPECT_TRUE(SaveBootInfo(&Info));
  }
};

TEST(BootInfo, AnUntouchedModuleFilePasses) {
  // 4099 bytes are 1024 whole words and three tail bytes, so both parts are covered.
  BootWithOneModule Boot(4099);
  EXPECT_TRUE(BootModulesUntouched());
  EXPECT_EQ(machine_test::Printed(), "");
}

TEST(BootInfo, EveryKindOfDamageIsNoticed) {
  struct Case {
    const char *What;
    size_t Size;
    void (*Damage)(std::vector<UINT8> &File);
  };
  // The swaps keep the sum of all bytes unchanged, so a plain byte sum would miss them. Index 4095
  // is the last byte of the last whole word, 4098 the last of the tail, and the one-byte file has
  // no whole word at all.
  const Case Cases[] = {
      {"a byte of the first word", 4099, [](std::vector<UINT8> &F) { F[0] ^= 1; }},
      {"a byte of the last whole word", 4099, [](std::vector<UINT8> &F) { F[4095] ^= 0x80; }},
      {"the last tail byte", 4099, [](std::vector<UINT8> &F) { F[4098] ^= 1; }},
      {"two bytes swapped in a word", 4096, [](std::vector<UINT8> &F) { std::swap(F[8], F[9]); }},
      {"two words swapped", 4096, [](std::vector<UINT8> &F) { std::swap_ranges(F.begin() + 16, F.begin() + 20, F.begin() + 40); }},
      {"a file of one byte changed", 1, [](std::vector<UINT8> &F) { F[0] ^= 0xFF; }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    BootWithOneModule Boot(C.Size);
    C.Damage(Boot.File);
    EXPECT_FALSE(BootModulesUntouched());
    EXPECT_EQ(machine_test::Printed(), "[pei] multiboot module Pei.fv changed since the first boot\r\n");
  }
}

}  // namespace
