// Test-only probe image: what the console cannot show about the protocol
// database, asked through boot services and printed on the serial console.
#pragma once
#include "efi/Types.h"

// Number of handles that carry Protocol (0 when there is none).
UINTN HandlesWithProtocol(const EFI_GUID *Protocol);

// Prints the census line the runner reads before and after the driver ran.
void ReportProtocolCensus();

// Prints a line each time an EFI_HII_CONFIG_ACCESS_PROTOCOL is installed from
// now on; the installation itself is otherwise invisible on the console.
// Keeps the firmware's LocateProtocol for the notification, so arm it before
// the boot services log.
EFI_STATUS WatchConfigAccessArrivals();
