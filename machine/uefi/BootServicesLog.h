// Test-only probe image: logs the boot services through which a driver finds
// and publishes protocols (LocateProtocol, InstallMultipleProtocolInterfaces,
// UninstallMultipleProtocolInterfaces), with the protocols named and the
// status returned. U-Boot removes every protocol of a failed image's handle
// when it deletes the image, so asking afterwards cannot show whether the
// driver undid its installation; the log of its own calls can.
#pragma once
#include "efi/Types.h"

// Replaces the three table entries with logging wrappers that forward to the
// firmware's services, and recomputes the table's CRC32. Calls made through
// the table from then on are logged, the probe's own included.
void LogBootServices();
