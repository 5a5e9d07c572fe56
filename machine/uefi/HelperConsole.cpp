/*
 * Formats each message into a stack buffer and hands it to ConOut; the entry point must set
 * mHelperSystemTable before the first print.
 */
#include "machine/uefi/HelperConsole.h"

#include "efi/SimpleTextOutput.h"
#include "support/Print.h"

EFI_SYSTEM_TABLE *mHelperSystemTable;

void HelperPrint(const CHAR8 *Format, ...) {
  alignas(2) CHAR16 Line[160];
  VA_LIST Arguments;
  VA_START(Arguments, Format);
  FormatIntoBuffer(Line, sizeof(Line) / sizeof(Line[0]), WIDE_OUTPUT, Format, Arguments);
  VA_END(Arguments);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = mHelperSystemTable->ConOut;
  ConOut->OutputString(ConOut, Line);
}
