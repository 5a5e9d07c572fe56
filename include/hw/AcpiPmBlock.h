// The ACPI power-management I/O block that PIIX4 and ICH9 decode at their PM
// base: PM1 event and control registers and the PM timer.
#pragma once

#define PM1_STATUS_OFFSET 0x00   // PM1a_STS
#define PM1_ENABLE_OFFSET 0x02   // PM1a_EN
#define PM1A_CONTROL_OFFSET 0x04 // PM1a_CNT, 16 bits
#define   PM1_CONTROL_SCI_EN 0x0001u
#define   PM1_CONTROL_SLEEP_TYPE_SHIFT 10
#define   PM1_CONTROL_SLEEP_TYPE_MASK 0x1C00u  // SLP_TYP
#define   PM1_CONTROL_SLEEP_TYPE(Type) ((Type) << PM1_CONTROL_SLEEP_TYPE_SHIFT)
#define     PM1_SLEEP_TYPE_S3 1u               // QEMU's \_S3 package on pc and q35
#define   PM1_CONTROL_SLEEP_ENABLE 0x2000u     // SLP_EN: enter the state in SLP_TYP
#define PM_TIMER_OFFSET 0x08     // PM_TMR, 32-bit reads
#define   PM_TIMER_VALUE_MASK 0x00FFFFFFu      // a 24-bit counter

static_assert(PM1_CONTROL_SLEEP_TYPE(7u) == PM1_CONTROL_SLEEP_TYPE_MASK, "SLP_TYP is bits 10-12");
