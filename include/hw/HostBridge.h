// The host bridge at 00:00.0, whose device ID tells the virtual machines apart.
#pragma once
#include "hw/PciConfigAccess.h"

#define HOST_BRIDGE_VENDOR_ID PCI_CONFIG_ADDRESS(0, 0, 0, PCI_VENDOR_ID_OFFSET)
#define   HOST_BRIDGE_VENDOR_INTEL 0x8086
#define HOST_BRIDGE_DEVICE_ID PCI_CONFIG_ADDRESS(0, 0, 0, PCI_DEVICE_ID_OFFSET)
#define   HOST_BRIDGE_1237 0x1237  // pc: PM function of its PIIX4 at 00:01.3
#define   HOST_BRIDGE_29C0 0x29C0  // q35: ICH9 LPC bridge at 00:1F.0
#define   HOST_BRIDGE_0D57 0x0D57  // a PM block that needs no set-up
