// The PEIMs of the firmware volume that comes in as the multiboot module:
// each run in place or copied and relocated from its PE32 section to an
// address of its own, and started as the PEI dispatcher starts a PEIM. The three images the test
// bed checks are known by their USER_INTERFACE names.
#pragma once
#include "machine/pei/core/FvReader.h"
#include "machine/pei/core/Multiboot.h"
#include "machine/pei/core/PeLoader.h"

enum PeiModuleIndex { SwitchboardModule, LogbookModule, WakeupModule, PeiModuleCount };

struct PeiModule {
  const CHAR8 *Name;     // its USER_INTERFACE name
  const FvFile *File;    // null until the dispatcher loads it
  LoadedImage Image;
  BOOLEAN Started;
};

// Finds the firmware volume among the multiboot modules and reads it,
// printing its files and each one refused; FALSE (after printing why) when
// there is none or its header is refused.
BOOLEAN OpenPeiVolume(const MultibootInfo *Info);
const FvVolume &PeiVolume(void);
// With "fv=in-place" on the command line the volume is mapped at 0xC00000 (the
// default PEI_FV_BASE) and each PEIM runs where it lies: LoadPeim only checks that its ImageBase is
// its address there. Otherwise LoadPeim copies and relocates the image from
// its PE32 section to the address of its place in the volume (deliberately not
// its image base); FALSE (after printing why) when the image is refused.
BOOLEAN LoadPeim(UINTN FileIndex);
// Calls the entry (FileHandle, PeiServices) of a loaded file; prints and returns its status.
EFI_STATUS StartPeim(UINTN FileIndex);
// The known image Index; File stays null when the volume did not have it loaded.
PeiModule &Module(PeiModuleIndex Index);
// Starts the known image again (it must be loaded).
EFI_STATUS StartPeiModule(PeiModuleIndex Index);
