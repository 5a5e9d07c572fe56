// Test-only helper images: their lines on the serial console, through the
// system table's ConOut, so the runner reads them in the serial transcript.
#pragma once
#include "efi/SystemTable.h"

extern EFI_SYSTEM_TABLE *mHelperSystemTable;

// Formats with the print engine's directives and writes the text to ConOut.
void HelperPrint(const CHAR8 *Format, ...);
