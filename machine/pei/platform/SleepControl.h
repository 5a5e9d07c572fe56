// Going to sleep as an OS does on QEMU's machines: the waking vector in the
// FACS of the BIOS's own ACPI tables (RSDP, RSDT, FADT, FACS), then SLP_TYP 1
// with SLP_EN in the PM1a control register at PM base + 4.
#pragma once
#include "efi/Types.h"

// The address of the BIOS's FACS, or 0 (after printing which table was missing).
UINTN FindBiosFacs(void);
// Writes Vector to Firmware_Waking_Vector and clears X_Firmware_Waking_Vector.
void SetFirmwareWakingVector(UINTN Facs, UINT32 Vector);
// The S3 write to PM1a_CNT; halts until the wake resets the processor.
__attribute__((noreturn)) void EnterS3(UINT16 PmBase);
