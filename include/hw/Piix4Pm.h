// PIIX4 power-management function (00:01.3 on the pc machine): where the ACPI
// PM block is decoded and its decoding switch.
#pragma once
#include "hw/PciConfigAccess.h"

#define PIIX4_PM_REGISTER(Register) PCI_CONFIG_ADDRESS(0, 1, 3, Register)

#define PIIX4_PMBA PIIX4_PM_REGISTER(0x40)  // PM base address
#define   PIIX4_PMBA_IO_SPACE 0x00000001u   // reads 1: an I/O base
#define   PIIX4_PMBA_BASE_MASK 0x0000FFC0u  // bits 6-15: the 64-byte block's base
#define PIIX4_PMREGMISC PIIX4_PM_REGISTER(0x80)
#define   PIIX4_PMREGMISC_PMIOSE 0x01u      // decode the PM I/O block
