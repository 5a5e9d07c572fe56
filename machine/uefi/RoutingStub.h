// Test-only probe image: an EFI_HII_CONFIG_ROUTING_PROTOCOL for a firmware
// that has none (this U-Boot build). A driver may locate it at start-up; the
// scenarios never reach a form browser, so every call is reported as
// unexpected and answered EFI_UNSUPPORTED.
#pragma once
#include "efi/HiiConfigRouting.h"

extern EFI_HII_CONFIG_ROUTING_PROTOCOL mRoutingStub;
