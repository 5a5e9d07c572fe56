// The PEI services table is never cached: the Foundation keeps the address of
// its table pointer in the 32-bit word just below the current IDT base.
#include "support/BaseMemory.h"
#include "support/Debug.h"
#include "support/PeiAccess.h"

extern "C" const EFI_PEI_SERVICES **ReadPeiServicesPointer(void) {
  IdtrImage Idtr;
  ReadIdtr(&Idtr);
  const EFI_PEI_SERVICES **PeiServices =
      *(const EFI_PEI_SERVICES ***)(UINTN)(Idtr.Base - sizeof(UINT32));
  ASSERT(PeiServices != NULL);
  return PeiServices;
}
