// The three PEI images: found among the multiboot modules by file name,
// loaded and relocated at fixed addresses, and started as the PEI dispatcher
// starts a PEIM.
#pragma once
#include "machine/pei/core/Multiboot.h"
#include "machine/pei/core/PeLoader.h"

enum PeiModuleIndex { SwitchboardModule, LogbookModule, WakeupModule, PeiModuleCount };

struct PeiModule {
  const CHAR8 *FileName;
  UINTN LoadAddress;   // deliberately not the linker's image base
  const UINT8 *File;
  UINTN FileSize;
  LoadedImage Image;
};

// Loads every module; FALSE (after printing why) when one is missing or refused.
BOOLEAN LoadPeiModules(const MultibootInfo *Info);
PeiModule &Module(PeiModuleIndex Index);
// Calls the PEIM entry (FileHandle, PeiServices); prints and returns its status.
EFI_STATUS StartPeiModule(PeiModuleIndex Index);
