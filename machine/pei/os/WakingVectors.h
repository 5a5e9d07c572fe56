// The OS side of a real wake: the 32-bit and 16-bit waking vectors the FACS
// of the resume records names. The 32-bit one is entered as the resume hands
// it over; the 16-bit one in real mode, from which it returns to protected
// mode itself. Both then run the scenario's OS handler on the PEI stack.
#pragma once
#include "efi/Types.h"

typedef void (*OsWakeHandler)(UINT32 VectorBits);

void SetOsWakeHandler(OsWakeHandler Handler);
// What the OS can see of SMRAM at its waking vector: the register with D_LCK
// set and D_OPEN clear, a write of D_OPEN refused, SMM's marker unreadable at
// SMRAM's addresses, and an SMI still answered from SMRAM. One line with the
// register and the outcome; FALSE when SMRAM is not locked as it must be.
BOOLEAN CheckSmramLockedFromOs(UINT32 Cycle);

extern "C" {
void OsWakingVector32(void);
void OsWakingVector16(void);
}
