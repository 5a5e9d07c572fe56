// The ACPI structures the test bed reads and writes (RSDP, table header, the
// FADT fields it uses) and the search for the BIOS's RSDP, shared by the
// sleep control and the table copy handed to the OS.
#pragma once
#include "efi/Types.h"

struct __attribute__((packed)) AcpiRsdp {
  CHAR8 Signature[8];        // "RSD PTR "
  UINT8 Checksum;            // over the first 20 bytes
  CHAR8 OemId[6];
  UINT8 Revision;            // 2 and above: the fields from Length on exist
  UINT32 RsdtAddress;
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;    // over all 36 bytes
  UINT8 Reserved[3];
};
static_assert(sizeof(AcpiRsdp) == 36, "RSDP");
static_assert(__builtin_offsetof(AcpiRsdp, RsdtAddress) == 16, "RsdtAddress");
static_assert(__builtin_offsetof(AcpiRsdp, XsdtAddress) == 24, "XsdtAddress");

constexpr UINTN ACPI_RSDP_V1_LENGTH = 20;

struct __attribute__((packed)) AcpiHeader {
  CHAR8 Signature[4];
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  CHAR8 OemId[6];
  CHAR8 OemTableId[8];
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(sizeof(AcpiHeader) == 36, "ACPI table header");

// FADT field offsets.
constexpr UINTN FADT_FIRMWARE_CTRL = 36;
constexpr UINTN FADT_DSDT = 40;
constexpr UINTN FADT_X_FIRMWARE_CTRL = 132;
constexpr UINTN FADT_X_DSDT = 140;

// The 8-bit checksum rule of every ACPI table: the bytes sum to 0.
UINT8 AcpiSum(const void *Bytes, UINTN Length);
// TRUE when the table at Table starts with the 4-character Signature.
BOOLEAN AcpiIsSignature(UINTN Table, const CHAR8 *Signature);
// The BIOS's RSDP (checksum valid) in the first KiB of the EBDA or in
// 0xE0000-0xFFFFF, or 0.
UINTN FindBiosRsdp(void);
