// Test-only helper images: pool memory from the firmware's boot services.
#pragma once
#include "efi/Types.h"

// A block of Size bytes (EfiBootServicesData), or null when the firmware has none.
void *HelperAllocate(UINTN Size);
// Returns a block of HelperAllocate (null is ignored).
void HelperFree(void *Buffer);
