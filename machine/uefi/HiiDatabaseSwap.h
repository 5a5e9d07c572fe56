// Test-only helper images: a database of ours in place of the firmware's HII
// database protocol, on the firmware's own handle.
#pragma once
#include "efi/HiiDatabase.h"

// Finds the firmware's HII database, hands it to Over and reinstalls the
// protocol on its handle with what Over returns (ReinstallProtocolInterface):
// images that locate the protocol afterwards get ours.
EFI_STATUS ReplaceHiiDatabase(EFI_HII_DATABASE_PROTOCOL *(*Over)(const EFI_HII_DATABASE_PROTOCOL *Firmware));
