#pragma once
#include "efi/Types.h"

// Makes the chipset decode its ACPI power-management I/O block at the
// platform's base. First library constructor of the module entry.
extern "C" RETURN_STATUS AcpiTimerLibConstructor(void);
