// QEMU's firmware configuration device, I/O form: write a key to the selector
// port, then read its item a byte at a time from the data port.
#pragma once

#define FW_CFG_SELECTOR_PORT 0x510           // 16-bit write of the key
#define FW_CFG_DATA_PORT 0x511               // the item, little-endian bytes
#define   FW_CFG_RAM_SIZE 0x03               // 64 bits: RAM in bytes
#define   FW_CFG_NB_CPUS 0x05                // 16 bits: processors at start
