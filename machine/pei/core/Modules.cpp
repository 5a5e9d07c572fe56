// Finding the volume, loading (or checking in place) and starting its PEIMs.
#include "machine/pei/core/Modules.h"

#include "efi/PeiServices.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/VolumeMap.h"
#include "support/BaseMemory.h"

namespace {

// Takes the PEIMs of one firmware volume from a multiboot module to running code. OpenPeiVolume
// comes first: it reads the volume into mVolume and decides whether LoadPeim checks images where
// they lie or copies them. LoadPeim fills the mImages entry with the file's index, and StartPeim
// takes the entry point from there, so a file must be loaded before it is started. The mModules
// table links the known names to loaded files, which lets StartPeiModule run one of them again.
constexpr UINTN FirstLoadAddress = 0x01000000;
// Each file index gets 1 MiB of its own: index 2 loads at 0x01200000.
constexpr UINTN LoadAddressStep = 0x00100000;
// Where "fv=in-place" maps the volume (the default of the build's PEI_FV_BASE:
// a volume built for another address is refused here file by file) and how
// much room it has there, above the page tables of the SMM platform.
constexpr UINTN InPlaceBase = 0x00C00000;
constexpr UINTN InPlaceRoom = 0x00100000;
static_assert(InPlaceBase >= 0x00A10000 && InPlaceBase + InPlaceRoom <= FirstLoadAddress,
              "the mapped volume lies between the SMM page tables and the copied images");
constexpr CHAR8 InPlaceWord[] = "fv=in-place";

// The order must match PeiModuleIndex, because Module and StartPeiModule use that enum as the
// index.
PeiModule mModules[PeiModuleCount] = {
    {"Switchboard", nullptr, {}, FALSE},
    {"Logbook", nullptr, {}, FALSE},
    {"Wakeup", nullptr, {}, FALSE},
};

FvVolume mVolume;
// Runs parallel to mVolume.Files: the same index names the file and its loaded image.
LoadedImage mImages[FV_MAX_FILES];
BOOLEAN mInPlace;

// "fv=in-place" as a word of the command line.
BOOLEAN InPlaceAsked(const MultibootInfo *Info) {
  if ((Info->Flags & MULTIBOOT_INFO_CMDLINE) == 0 || Info->CmdLine == 0) return FALSE;
  const CHAR8 *Line = (const CHAR8 *)Info->CmdLine;
  UINTN Length = sizeof(InPlaceWord) - 1;
  for (UINTN At = 0; Line[At] != '\0'; At++) {
    // The match must begin at the line's start or after a space and end at a space or the line's
    // end, so neither "xfv=in-place" nor "fv=in-place2" counts.
    if ((At == 0 || Line[At - 1] == ' ') && MemCompare(Line + At, InPlaceWord, Length) == 0 &&
        (Line[At + Length] == '\0' || Line[At + Length] == ' ')) {
      return TRUE;
    }
  }
  return FALSE;
}

// Comparing the lengths first keeps a name from matching a longer one that begins with it.
BOOLEAN SameName(const CHAR8 *A, const CHAR8 *B) {
  UINTN Length = AsciiStringLength(A);
  return Length == AsciiStringLength(B) && MemCompare(A, B, Length) == 0;
}

// Null for a PEIM outside the table; such a file is still loaded and started, just not tracked.
PeiModule *KnownModule(const FvFile &File) {
  for (PeiModule &Entry : mModules) {
    if (SameName(Entry.Name, File.UiName)) return &Entry;
  }
  return nullptr;
}

// The first multiboot module that starts like a firmware volume.
BOOLEAN FindVolume(const MultibootInfo *Info, const UINT8 **Base, UINTN *Size) {
  const auto *List = (const MultibootModule *)Info->ModsAddr;
  for (UINTN Index = 0; Index < Info->ModsCount; Index++) {
    const MultibootModule &Entry = List[Index];
    // Reversed or short ranges are passed over before the signature is read, so that read stays
    // inside the module.
    if (Entry.ModEnd < Entry.ModStart || Entry.ModEnd - Entry.ModStart < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) continue;
    if (LoadUnaligned32((const UINT8 *)Entry.ModStart +
                        __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)) != FV_SIGNATURE) {
      continue;
    }
    // A volume may end exactly at the HOB area's base but not beyond it. This ends the search
    // instead of trying the next module.
    if (Entry.ModEnd > TESTBED_HOB_AREA_BASE) {
      Print("[pei] the boot loader put the firmware volume where the HOB list goes\n");
      return FALSE;
    }
    *Base = (const UINT8 *)Entry.ModStart;
    *Size = Entry.ModEnd - Entry.ModStart;
    return TRUE;
  }
  Print("[pei] no firmware volume among the %d multiboot modules\n", Info->ModsCount);
  return FALSE;
}

}  // namespace

BOOLEAN OpenPeiVolume(const MultibootInfo *Info) {
  // File points into mVolume, which is about to be read anew, so links from an earlier call must
  // go first.
  for (PeiModule &Entry : mModules) {
    Entry.File = nullptr;
    Entry.Started = FALSE;
  }
  if ((Info->Flags & MULTIBOOT_INFO_MODS) == 0) {
    Print("[pei] no multiboot modules\n");
    return FALSE;
  }
  const UINT8 *Base = nullptr;
  UINTN Size = 0;
  if (!FindVolume(Info, &Base, &Size)) return FALSE;
  mInPlace = InPlaceAsked(Info);
  if (mInPlace) {
    if (!MapFirmwareVolume(Base, Size, InPlaceBase, InPlaceRoom, &mVolume)) return FALSE;
  } else {
    const CHAR8 *Why = ReadFirmwareVolume(Base, Size, &mVolume);
    if (Why != nullptr) {
      Print("[pei] firmware volume refused: %a\n", Why);
      return FALSE;
    }
  }
  Print("[pei] firmware volume: %d bytes, %d PEIMs\n", Size, mVolume.FileCount);
  for (UINTN Index = 0; Index < mVolume.RefusalCount; Index++) {
    const FvRefusal &Refused = mVolume.Refusals[Index];
    Print("[pei] file %g at 0x%x refused: %a\n", &Refused.Name, Refused.Offset, Refused.Why);
  }
  // A stopped walk is not a failure here: the files accepted before it can still be loaded.
  if (mVolume.WalkEnd != nullptr) Print("[pei] walk of the volume stopped: %a\n", mVolume.WalkEnd);
  for (UINTN Index = 0; Index < mVolume.FileCount; Index++) {
    const FvFile &File = mVolume.Files[Index];
    Print("[pei] file %g at 0x%x: PEIM %a, PE32 %d bytes, PEI_DEPEX %d bytes\n", &File.Name, File.Offset,
          File.UiName[0] != '\0' ? File.UiName : "(no name)", File.Pe32Size, File.DepexSize);
  }
  return TRUE;
}

const FvVolume &PeiVolume(void) { return mVolume; }

BOOLEAN LoadPeim(UINTN FileIndex) {
  const FvFile &File = mVolume.Files[FileIndex];
  LoadedImage &Image = mImages[FileIndex];
  if (mInPlace) {
    if (!CheckPeImageInPlace(File.Pe32, File.Pe32Size, &Image)) {
      Print("[pei] %a: not run in place at 0x%x, where it lies\n", File.UiName, (UINTN)File.Pe32);
      return FALSE;
    }
    Print("[pei] %a: runs in place at 0x%x, its image base, no fix-ups\n", File.UiName, Image.LoadAddress);
  } else {
    // A copy for each image at an address of its own (deliberately not the
    // image base), as a PEI core that shadows its PEIMs to memory.
    UINTN LoadAddress = FirstLoadAddress + FileIndex * LoadAddressStep;
    if (!LoadPeImage(File.Pe32, File.Pe32Size, LoadAddress, &Image)) {
      Print("[pei] %a: not loaded\n", File.UiName);
      return FALSE;
    }
    Print("[pei] %a: image base 0x%x, loaded at 0x%x, %d fix-ups\n", File.UiName, Image.ImageBase,
          Image.LoadAddress, Image.Relocations);
  }
  PeiModule *Known = KnownModule(File);
  if (Known != nullptr) {
    // Reached only after the image was accepted, so a non-null File means loaded. If two files
    // carry the same known name, the one loaded last takes the entry.
    Known->File = &File;
    Known->Image = Image;
  }
  return TRUE;
}

EFI_STATUS StartPeim(UINTN FileIndex) {
  const FvFile &File = mVolume.Files[FileIndex];
  Print("[pei] starting %a\n", File.UiName);
  PeiModule *Known = KnownModule(File);
  // Set before the call, so it records that the entry was entered, whatever status comes back.
  if (Known != nullptr) Known->Started = TRUE;
  auto EntryPoint = (EFI_PEIM_ENTRY_POINT2)mImages[FileIndex].EntryPoint;
  // The file handle passed to the PEIM is the address of its FvFile in mVolume.
  EFI_STATUS Status = EntryPoint((EFI_PEI_FILE_HANDLE)&File, FoundationServices());
  Print("[pei] %a returned %r\n", File.UiName, Status);
  return Status;
}

PeiModule &Module(PeiModuleIndex Index) { return mModules[Index]; }

EFI_STATUS StartPeiModule(PeiModuleIndex Index) {
  if (mModules[Index].File == nullptr) {
    Print("[pei] %a was never loaded\n", mModules[Index].Name);
    return EFI_NOT_FOUND;
  }
  // File points at an element of mVolume.Files, so the subtraction gives back the index that
  // LoadPeim used.
  return StartPeim((UINTN)(mModules[Index].File - mVolume.Files));
}
