#pragma once
#include "efi/Types.h"

// Tells SMM that a resume milestone has passed, through the communication PPI.
// Never fails for the caller: problems are reported as error lines only.
extern "C" void SignalSmmHandler(const EFI_GUID *HandlerGuid);
