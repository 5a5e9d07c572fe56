// Test-only probe image: how the firmware answers LocateProtocol with a fresh
// RegisterProtocolNotify key for a protocol that was installed before the
// registration. A driver that signals its own notification event to catch
// instances that already exist depends on that answer.
#pragma once
#include "efi/Types.h"

// Prints the answer for EFI_GRAPHICS_OUTPUT_PROTOCOL, which U-Boot installs
// before any image runs when the machine has a VGA card.
void ReportRegistrationOfExisting();
