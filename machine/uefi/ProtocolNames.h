// Test-only helper images: the protocols the scenarios talk about, by name.
#pragma once
#include "efi/Types.h"

// Prints Separator and then the protocol's name, or its GUID when unnamed.
void PrintProtocolName(const CHAR8 *Separator, const EFI_GUID *Protocol);
