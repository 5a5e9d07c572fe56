// The kept multiboot information: a copy of the command line, of the module
// list and of the module names, and a checksum per module file.
#include "machine/pei/core/BootInfo.h"

#include "machine/pei/core/Console.h"
#include "support/BaseMemory.h"

namespace {

// Copies the boot loader's data into static arrays and answers later questions from there.
// SaveBootInfo runs first and fills everything; the other functions read only what it stored. The
// copy in mInfo points at these arrays, not at the loader's memory. Module files are not copied:
// only their address ranges are kept, with a checksum that BootModulesUntouched computes again
// over the same ranges.
constexpr UINTN CommandLineSize = 256;
constexpr UINTN NameSize = 128;

MultibootInfo mInfo;
MultibootModule mModules[BOOT_INFO_MAX_MODULES];
CHAR8 mNames[BOOT_INFO_MAX_MODULES][NameSize];
UINT32 mChecksums[BOOT_INFO_MAX_MODULES];
CHAR8 mCommandLine[CommandLineSize];
UINT8 mMemoryMap[BOOT_INFO_MMAP_SIZE];

// A zero Source gives an empty string. Longer text is cut to TargetSize - 1 characters, so a
// 300-character command line keeps its first 255. TargetSize must be at least 1 for the
// terminator.
void CopyString(CHAR8 *Target, UINTN TargetSize, UINT32 Source) {
  UINTN Length = 0;
  if (Source != 0) {
    const CHAR8 *Text = (const CHAR8 *)Source;
    while (Text[Length] != '\0' && Length + 1 < TargetSize) {
      Target[Length] = Text[Length];
      Length++;
    }
  }
  Target[Length] = '\0';
}

// FNV-1a over 32-bit words, then the tail bytes: a moved, changed or swapped
// byte changes it. Words, not bytes: the resume boot runs it inside every wake.
UINT32 Checksum(const MultibootModule &Module) {
  constexpr UINT32 Prime = 16777619u;
  UINT32 Hash = 2166136261u;
  UINT32 Address = Module.ModStart;
  // The remaining length is found by subtraction because Address + 4 could wrap near 4 GiB. A
  // 10-byte module takes two words here and two bytes in the tail loop; an empty range returns the
  // starting value.
  for (; Address < Module.ModEnd && Module.ModEnd - Address >= 4; Address += 4) {
    UINT32 Word;
    __builtin_memcpy(&Word, (const void *)Address, sizeof(Word));   // one load
    Hash = (Hash ^ Word) * Prime;
  }
  for (; Address < Module.ModEnd; Address++) Hash = (Hash ^ *(const UINT8 *)Address) * Prime;
  return Hash;
}

}  // namespace

BOOLEAN SaveBootInfo(const MultibootInfo *Info) {
  mInfo = {};
  // Keeps just the flags whose data is copied below, so a reader of the copy is not sent to fields
  // left zero.
  mInfo.Flags = Info->Flags & (MULTIBOOT_INFO_CMDLINE | MULTIBOOT_INFO_MODS | MULTIBOOT_INFO_MEM_MAP);
  if ((Info->Flags & MULTIBOOT_INFO_MEM_MAP) != 0) {
    if (Info->MmapLength > sizeof(mMemoryMap)) {
      Print("[pei] a multiboot memory map of %d bytes, the test bed keeps %d\n", Info->MmapLength,
            sizeof(mMemoryMap));
      return FALSE;
    }
    // A map that already lies in mMemoryMap stays where it is, since source and target would be
    // the same bytes.
    if (Info->MmapAddr != (UINT32)(UINTN)mMemoryMap) MemCopy(mMemoryMap, (const void *)Info->MmapAddr, Info->MmapLength);
    mInfo.MmapLength = Info->MmapLength;
    mInfo.MmapAddr = (UINT32)(UINTN)mMemoryMap;
  }
  if ((Info->Flags & MULTIBOOT_INFO_CMDLINE) != 0) {
    CopyString(mCommandLine, sizeof(mCommandLine), Info->CmdLine);
    mInfo.CmdLine = (UINT32)(UINTN)mCommandLine;
  }
  if ((Info->Flags & MULTIBOOT_INFO_MODS) == 0) return TRUE;
  if (Info->ModsCount > BOOT_INFO_MAX_MODULES) {
    Print("[pei] %d multiboot modules, the test bed keeps %d\n", Info->ModsCount, BOOT_INFO_MAX_MODULES);
    return FALSE;
  }
  const auto *List = (const MultibootModule *)Info->ModsAddr;
  for (UINTN Index = 0; Index < Info->ModsCount; Index++) {
    mModules[Index] = List[Index];
    CopyString(mNames[Index], NameSize, List[Index].String);
    // The copied entry still holds the loader's name address, so it is redirected to the kept
    // name; 0 stays 0.
    mModules[Index].String = List[Index].String == 0 ? 0 : (UINT32)(UINTN)mNames[Index];
    mChecksums[Index] = Checksum(mModules[Index]);
  }
  mInfo.ModsCount = Info->ModsCount;
  mInfo.ModsAddr = (UINT32)(UINTN)mModules;
  return TRUE;
}

const MultibootInfo *SavedBootInfo(void) { return &mInfo; }

BOOLEAN BootModulesUntouched(void) {
  BOOLEAN Untouched = TRUE;
  for (UINTN Index = 0; Index < mInfo.ModsCount; Index++) {
    if (Checksum(mModules[Index]) != mChecksums[Index]) {
      Print("[pei] multiboot module %a changed since the first boot\n", mNames[Index]);
      Untouched = FALSE;
    }
  }
  return Untouched;
}

// The first match decides: "cycles=3 cycles=5" gives 3. A key with no digit after it gives
// Default, and digits end at the first other character, so "cycles=12ab" gives 12.
UINT32 CommandLineNumber(const CHAR8 *Key, UINT32 Default) {
  UINTN KeyLength = AsciiStringLength(Key);
  for (const CHAR8 *Line = mCommandLine; *Line != '\0'; Line++) {
    // A key counts only at the start of the line or after a space, so "cycles=" is not found
    // inside "maxcycles=5".
    if ((Line != mCommandLine && Line[-1] != ' ') || MemCompare(Line, Key, KeyLength) != 0) continue;
    UINT32 Value = 0;
    const CHAR8 *Digit = Line + KeyLength;
    if (*Digit < '0' || *Digit > '9') return Default;
    for (; *Digit >= '0' && *Digit <= '9'; Digit++) Value = Value * 10 + (UINT32)(*Digit - '0');
    return Value;
  }
  return Default;
}
