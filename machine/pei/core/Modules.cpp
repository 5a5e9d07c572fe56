// Finding the volume, loading and starting its PEIMs.
#include "machine/pei/core/Modules.h"

#include "efi/PeiServices.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"
#include "support/BaseMemory.h"

namespace {

constexpr UINTN FirstLoadAddress = 0x01000000;
constexpr UINTN LoadAddressStep = 0x00100000;

PeiModule mModules[PeiModuleCount] = {
    {"Switchboard", nullptr, {}, FALSE},
    {"Logbook", nullptr, {}, FALSE},
    {"Wakeup", nullptr, {}, FALSE},
};

FvVolume mVolume;
LoadedImage mImages[FV_MAX_FILES];

BOOLEAN SameName(const CHAR8 *A, const CHAR8 *B) {
  UINTN Length = AsciiStringLength(A);
  return Length == AsciiStringLength(B) && MemCompare(A, B, Length) == 0;
}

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
    if (Entry.ModEnd < Entry.ModStart || Entry.ModEnd - Entry.ModStart < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) continue;
    if (LoadUnaligned32((const UINT8 *)Entry.ModStart +
                        __builtin_offsetof(EFI_FIRMWARE_VOLUME_HEADER, Signature)) != FV_SIGNATURE) {
      continue;
    }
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
  const CHAR8 *Why = ReadFirmwareVolume(Base, Size, &mVolume);
  if (Why != nullptr) {
    Print("[pei] firmware volume refused: %a\n", Why);
    return FALSE;
  }
  Print("[pei] firmware volume: %d bytes, %d PEIMs\n", Size, mVolume.FileCount);
  for (UINTN Index = 0; Index < mVolume.RefusalCount; Index++) {
    const FvRefusal &Refused = mVolume.Refusals[Index];
    Print("[pei] file %g at 0x%x refused: %a\n", &Refused.Name, Refused.Offset, Refused.Why);
  }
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
  UINTN LoadAddress = FirstLoadAddress + FileIndex * LoadAddressStep;
  if (!LoadPeImage(File.Pe32, File.Pe32Size, LoadAddress, &Image)) {
    Print("[pei] %a: not loaded\n", File.UiName);
    return FALSE;
  }
  Print("[pei] %a: image base 0x%x, loaded at 0x%x, %d fix-ups\n", File.UiName, Image.ImageBase,
        Image.LoadAddress, Image.Relocations);
  PeiModule *Known = KnownModule(File);
  if (Known != nullptr) {
    Known->File = &File;
    Known->Image = Image;
  }
  return TRUE;
}

EFI_STATUS StartPeim(UINTN FileIndex) {
  const FvFile &File = mVolume.Files[FileIndex];
  Print("[pei] starting %a\n", File.UiName);
  PeiModule *Known = KnownModule(File);
  if (Known != nullptr) Known->Started = TRUE;
  auto EntryPoint = (EFI_PEIM_ENTRY_POINT2)mImages[FileIndex].EntryPoint;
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
  return StartPeim((UINTN)(mModules[Index].File - mVolume.Files));
}
