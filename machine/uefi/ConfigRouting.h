// Test-only HII layer (HiiLayer.efi): the configuration routing protocol this
// U-Boot lacks. ExtractConfig and RouteConfig take one <ConfigRequest> or
// <ConfigResp> at a time to the driver whose held forms declare its varstore
// (GUID and NAME) and whose handle carries its PATH; ExportConfig asks every
// such driver for all of its settings. BlockToConfig and ConfigToBlock:
// ConfigStrings.h.
#pragma once
#include "efi/HiiConfigRouting.h"

extern EFI_HII_CONFIG_ROUTING_PROTOCOL mConfigRouting;
