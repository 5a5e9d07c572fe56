// ICH9 LPC bridge (00:1F.0 on the q35 machine): where the ACPI PM block is
// decoded and its decoding switch.
#pragma once
#include "hw/PciConfigAccess.h"

#define ICH9_LPC_REGISTER(Register) PCI_CONFIG_ADDRESS(0, 0x1F, 0, Register)

#define ICH9_PMBASE ICH9_LPC_REGISTER(0x40)
#define   ICH9_PMBASE_IO_SPACE 0x00000001u   // reads 1: an I/O base
#define   ICH9_PMBASE_BASE_MASK 0x0000FF80u  // bits 7-15: the 128-byte block's base
#define ICH9_ACPI_CNTL ICH9_LPC_REGISTER(0x44)
#define   ICH9_ACPI_CNTL_ACPI_EN 0x80u       // decode the PM I/O block
