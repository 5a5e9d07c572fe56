// Test-only HII layer (HiiLayer.efi): the forms it holds, printed as a setup
// browser would find them: each form set, form and question with its prompt
// from U-Boot's string protocol, and each question's current value read back
// through the layer's routing (ExportConfig, then ConfigToBlock per varstore).
#pragma once
#include "efi/HiiString.h"

void PrintHeldForms(const EFI_HII_STRING_PROTOCOL *Strings);
