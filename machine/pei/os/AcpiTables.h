// The ACPI tables the test bed hands to the OS: a copy of the BIOS's tables
// whose FADT names the test bed's own FACS and the PM block where the chipset
// decodes it now, every checksum recomputed. The BIOS's own tables stay as
// they are (its FACS waking vector leads the BIOS's resume path to the test bed).
#pragma once
#include "efi/Types.h"
#include "machine/pei/platform/AcpiLayout.h"

struct AcpiCopyRequest {
  UINTN BiosRsdp;         // the BIOS's RSDP (FindBiosRsdp)
  UINTN Destination;      // where the copy goes (memory the OS must leave alone)
  UINTN DestinationSize;
  UINTN Facs;             // the FACS the copy's FADT names
  UINT16 PmBase;          // the PM block's I/O base as the chipset decodes it
};

struct AcpiCopyResult {
  UINTN Rsdp;             // the copy's RSDP
  UINTN BiosFacs;         // the BIOS's FACS
  UINT16 BiosPmBase;      // PM1a_EVT_BLK in the BIOS's FADT
  UINTN End;              // first byte after the copy
};

// Builds the copy; FALSE (after printing why) when the BIOS's tables cannot be read or do not fit.
// The BIOS's tables are only read.
BOOLEAN CopyAcpiTables(const AcpiCopyRequest &Request, AcpiCopyResult *Result);
