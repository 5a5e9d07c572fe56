// The test bed's PEI Foundation: the services table in the PI member order,
// the PPI database, the HOB list (with pool carved from it as memory-pool
// HOBs), and status-code routing to the installed progress-code PPI.
#pragma once
#include "efi/PeiServices.h"
#include "efi/StatusCodePpi.h"

#define TESTBED_HOB_AREA_BASE 0x00200000u
#define TESTBED_HOB_AREA_SIZE 0x00010000u
#define TESTBED_PPI_CAPACITY 32
// New HOB data and pool are filled with this byte: nothing may rely on zeros.
#define TESTBED_FRESH_MEMORY_FILL 0xA5

// BOOT_WITH_FULL_CONFIGURATION, BOOT_ON_S3_RESUME (PI, volume 3).
#define TESTBED_BOOT_WITH_FULL_CONFIGURATION 0x00
#define TESTBED_BOOT_ON_S3_RESUME 0x11

// Builds the HOB list (PHIT, a memory-allocation HOB, an unrelated GUID HOB,
// the end HOB), empties the PPI database and fills the services slot.
void StartFoundation(EFI_BOOT_MODE BootMode);
// The "[pei]" trace line of every PPI install and status-code report (on by default).
void SetFoundationTrace(BOOLEAN On);
// The value every service takes first: what the services slot points to.
const EFI_PEI_SERVICES **FoundationServices(void);
void *FoundationHobList(void);

// PPI database lookup without going through the services table.
void *FindPpi(const EFI_GUID *Guid, UINTN Instance);
// Number of installs and reinstalls seen for Guid.
UINTN PpiInstallCount(const EFI_GUID *Guid);

// First GUID HOB named Guid, or null; Count (optional) receives how many there are.
EFI_HOB_GUID_TYPE *FindGuidHob(const EFI_GUID *Guid, UINTN *Count);
