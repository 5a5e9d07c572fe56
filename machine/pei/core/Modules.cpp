// Finding, loading and starting the PEI images.
#include "machine/pei/core/Modules.h"

#include "efi/PeiServices.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"
#include "support/BaseMemory.h"

namespace {

// The images come in as -initrd "Switchboard.efi,Logbook.efi,Wakeup.efi".
PeiModule mModules[PeiModuleCount] = {
    {"Switchboard.efi", 0x01000000, nullptr, 0, {}},
    {"Logbook.efi", 0x01100000, nullptr, 0, {}},
    {"Wakeup.efi", 0x01200000, nullptr, 0, {}},
};

// TRUE when Path is FileName or ends in "/FileName".
BOOLEAN NamesFile(const CHAR8 *Path, const CHAR8 *FileName) {
  UINTN PathLength = AsciiStringLength(Path);
  UINTN NameLength = AsciiStringLength(FileName);
  if (PathLength < NameLength) return FALSE;
  const CHAR8 *Tail = Path + PathLength - NameLength;
  if (Tail != Path && Tail[-1] != '/') return FALSE;
  return MemCompare(Tail, FileName, NameLength) == 0;
}

BOOLEAN FindFile(const MultibootInfo *Info, PeiModule *Entry) {
  const auto *List = (const MultibootModule *)Info->ModsAddr;
  for (UINTN Index = 0; Index < Info->ModsCount; Index++) {
    if (List[Index].String != 0 && NamesFile((const CHAR8 *)List[Index].String, Entry->FileName)) {
      if (List[Index].ModEnd > TESTBED_HOB_AREA_BASE || List[Index].ModEnd < List[Index].ModStart) {
        Print("[pei] %a: the boot loader put it where the HOB list goes\n", Entry->FileName);
        return FALSE;
      }
      Entry->File = (const UINT8 *)List[Index].ModStart;
      Entry->FileSize = List[Index].ModEnd - List[Index].ModStart;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

BOOLEAN LoadPeiModules(const MultibootInfo *Info) {
  if ((Info->Flags & MULTIBOOT_INFO_MODS) == 0) {
    Print("[pei] no multiboot modules\n");
    return FALSE;
  }
  for (PeiModule &Entry : mModules) {
    if (!FindFile(Info, &Entry)) {
      Print("[pei] %a: not among the multiboot modules\n", Entry.FileName);
      return FALSE;
    }
    if (!LoadPeImage(Entry.File, Entry.FileSize, Entry.LoadAddress, &Entry.Image)) {
      Print("[pei] %a: not loaded\n", Entry.FileName);
      return FALSE;
    }
    Print("[pei] %a: image base 0x%x, loaded at 0x%x, %d fix-ups\n", Entry.FileName,
          Entry.Image.ImageBase, Entry.Image.LoadAddress, Entry.Image.Relocations);
  }
  return TRUE;
}

PeiModule &Module(PeiModuleIndex Index) { return mModules[Index]; }

EFI_STATUS StartPeiModule(PeiModuleIndex Index) {
  PeiModule &Entry = mModules[Index];
  Print("[pei] starting %a\n", Entry.FileName);
  auto EntryPoint = (EFI_PEIM_ENTRY_POINT2)Entry.Image.EntryPoint;
  EFI_STATUS Status = EntryPoint((EFI_PEI_FILE_HANDLE)Entry.File, FoundationServices());
  Print("[pei] %a returned %r\n", Entry.FileName, Status);
  return Status;
}
