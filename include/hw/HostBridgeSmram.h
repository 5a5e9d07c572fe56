// SMRAM controls of QEMU's two host bridges, device 00:00.0 in config space.
// q35 (MCH) has compatible SMRAM (ASEG) and TSEG just below the top of low
// memory; pc (i440FX) has ASEG only. D_LCK holds until reset on q35; QEMU 7.2's
// i440FX model keeps it as a plain read/write bit.
#pragma once
#include "hw/PciConfigAccess.h"

// SMRAM register: the same bits on both bridges (HOST_BRIDGE_29C0, HOST_BRIDGE_1237).
#define Q35_SMRAM PCI_CONFIG_ADDRESS(0, 0, 0, 0x9D)
#define I440FX_SMRAM PCI_CONFIG_ADDRESS(0, 0, 0, 0x72)
#define   SMRAM_D_OPEN 0x40        // SMRAM visible outside SMM
#define   SMRAM_D_CLS 0x20         // SMM's data accesses go to the bus, not SMRAM
#define   SMRAM_D_LCK 0x10         // D_OPEN, G_SMRAME, ESMRAMC read-only until reset
#define   SMRAM_G_SMRAME 0x08      // SMRAM enabled
#define   SMRAM_C_BASE_SEG 0x07    // compatible SMRAM location
#define     SMRAM_C_BASE_SEG_ASEG 0x02   // 0xA0000-0xBFFFF

// q35 extended SMRAM control.
#define Q35_ESMRAMC PCI_CONFIG_ADDRESS(0, 0, 0, 0x9E)
#define   ESMRAMC_H_SMRAME 0x80    // ASEG also at 0xFEDA0000, hidden at 0xA0000
#define   ESMRAMC_TSEG_SZ 0x06
#define     ESMRAMC_TSEG_SZ_1MB 0x00
#define     ESMRAMC_TSEG_SZ_2MB 0x02
#define     ESMRAMC_TSEG_SZ_8MB 0x04
#define   ESMRAMC_T_EN 0x01        // TSEG enabled

#define SMRAM_ASEG_BASE 0x000A0000u
#define SMRAM_ASEG_SIZE 0x00020000u
#define SMRAM_TSEG_1MB_SIZE 0x00100000u

// SMRAM enabled at ASEG, closed to everything but SMM.
constexpr UINT8 SMRAM_CLOSED = SMRAM_G_SMRAME | SMRAM_C_BASE_SEG_ASEG;
static_assert(SMRAM_CLOSED == 0x0A, "closed SMRAM register");
constexpr UINT8 SMRAM_OPEN = SMRAM_CLOSED | SMRAM_D_OPEN;
static_assert(SMRAM_OPEN == 0x4A, "open SMRAM register");
constexpr UINT8 SMRAM_LOCKED = SMRAM_CLOSED | SMRAM_D_LCK;
static_assert(SMRAM_LOCKED == 0x1A, "closed and locked SMRAM register");
// TSEG of 1 MiB enabled.
constexpr UINT8 ESMRAMC_TSEG_1MB_ON = ESMRAMC_TSEG_SZ_1MB | ESMRAMC_T_EN;
static_assert(ESMRAMC_TSEG_1MB_ON == 0x01, "1-MiB TSEG on");
