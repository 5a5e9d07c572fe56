// The ACPI Firmware ACPI Control Structure, as far as the resume reads it.
#pragma once
#include "efi/Types.h"

// Read as a little-endian integer: the bytes 46 41 43 53 in memory spell the text in order.
#define EFI_ACPI_FACS_SIGNATURE 0x53434146u  // "FACS"
#define EFI_ACPI_FACS_64BIT_WAKE_SUPPORTED_F 0x00000002u  // Flags bit 1
// Lives in OspmFlags and is the operating system's choice, whereas the supported bit above lives
// in Flags and is the firmware's offer.
#define EFI_ACPI_OSPM_64BIT_WAKE_F 0x00000001u            // OSPM_Flags bit 0
#define EFI_ACPI_FACS_VERSION_64BIT_WAKE 2

// Packed, so that the offsets are those of the table in memory. It is an overlay on existing data:
// adding or resizing a field shifts all that follow.
struct __attribute__((packed)) EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE {
  UINT32 Signature;
  UINT32 Length;
  UINT32 HardwareSignature;
  UINT32 FirmwareWakingVector;
  UINT32 GlobalLock;
  UINT32 Flags;
  UINT64 XFirmwareWakingVector;
  UINT8 Version;
  UINT8 Reserved0[3];
  UINT32 OspmFlags;
  // Fills the structure from offset 40 to its full 64 bytes.
  UINT8 Reserved1[24];
};
static_assert(sizeof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE) == 64, "FACS");
static_assert(__builtin_offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, FirmwareWakingVector) == 12, "vector");
static_assert(__builtin_offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Flags) == 20, "Flags");
static_assert(__builtin_offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, XFirmwareWakingVector) == 24, "X vector");
static_assert(__builtin_offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Version) == 32, "Version");
static_assert(__builtin_offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, OspmFlags) == 36, "OSPM_Flags");
