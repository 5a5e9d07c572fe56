// Local APIC mode, ID and IPI sending, read afresh from the processor each time.
#pragma once
#include "efi/Types.h"

#define APIC_MODE_XAPIC 1
#define APIC_MODE_X2APIC 2

extern "C" {
BOOLEAN LocalApicBaseMsrPresent(void);
UINT32 LocalApicBase(void);
UINTN CurrentApicMode(void);
void SendIpiRaw(UINT32 IcrLow, UINT32 ApicId);
UINT32 CurrentApicId(void);
UINT32 InitialApicId(void);
}
