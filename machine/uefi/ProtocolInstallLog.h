// Test-only helper image: logs every InstallMultipleProtocolInterfaces and
// UninstallMultipleProtocolInterfaces call that an image makes through the
// boot services table, with the protocols named and the status returned.
// U-Boot removes every protocol of a failed image's handle when it deletes
// the image, so asking afterwards cannot show whether the driver undid its
// installation; the log of its own calls can.
#pragma once
#include "efi/Types.h"

// Replaces the two table entries with logging wrappers that forward to the
// firmware's services, and recomputes the table's CRC32.
void LogProtocolInstallation();
