// Test-only probe image: logs package-list registration with the firmware's
// HII database (the package types offered and the status returned), so the
// serial console shows what the database accepted or refused.
#pragma once
#include "efi/Types.h"

// Reinstalls the HII database protocol with a copy of the firmware's function
// table whose NewPackageList and RemovePackageList log and then forward to
// the firmware's own. Images that locate the protocol afterwards get the copy;
// its other members are the firmware's, called with the copy as This.
EFI_STATUS LogHiiPackageRegistration();
