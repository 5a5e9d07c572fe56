// The APM control port raises a software SMI where the chipset's APM SMI
// enable is set; the status port beside it is a plain scratch byte.
#pragma once
#include "hw/Piix4Pm.h"

#define APM_CONTROL_PORT 0xB2
#define APM_STATUS_PORT 0xB3

// pc: PIIX4 power-management function 00:01.3, config space. In QEMU 7.2
// APMC_EN alone decides: its PIIX4 has no GLBCTL (PM base + 0x28 reads all ones).
#define PIIX4_DEVACTB PIIX4_PM_REGISTER(0x58)
#define   PIIX4_DEVACTB_APMC_EN (1u << 25)

// q35: ICH9 SMI_EN in the PM I/O block (ICH9_PMBASE). The BIOS sets both bits and SMI_LOCK,
// which keeps GBL_SMI_EN set; a wake's reset clears all three.
#define ICH9_SMI_EN_OFFSET 0x30
#define   ICH9_SMI_EN_APMC_EN (1u << 5)
#define   ICH9_SMI_EN_GBL_SMI_EN (1u << 0)

constexpr UINT32 ICH9_SMI_EN_APM = ICH9_SMI_EN_APMC_EN | ICH9_SMI_EN_GBL_SMI_EN;
static_assert(ICH9_SMI_EN_APM == 0x21, "APM SMIs on, SMIs globally on");
