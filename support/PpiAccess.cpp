// PPI services, called through the table found afresh on every call.
#include "support/PeiAccess.h"

extern "C" {

EFI_STATUS CallInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  const EFI_PEI_SERVICES **PeiServices = ReadPeiServicesPointer();
  if (PeiServices == NULL) {
    return EFI_NOT_READY;  // only reached if a debugger releases the assertion
  }
  return (*PeiServices)->InstallPpi(PeiServices, PpiList);
}

EFI_STATUS CallLocatePpi(const EFI_GUID *Guid, UINTN Instance,
                         EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, void **Ppi) {
  const EFI_PEI_SERVICES **PeiServices = ReadPeiServicesPointer();
  if (PeiServices == NULL) {
    return EFI_NOT_READY;  // only reached if a debugger releases the assertion
  }
  return (*PeiServices)->LocatePpi(PeiServices, Guid, Instance, PpiDescriptor, Ppi);
}

EFI_STATUS CallReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                            const EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  const EFI_PEI_SERVICES **PeiServices = ReadPeiServicesPointer();
  if (PeiServices == NULL) {
    return EFI_NOT_READY;  // only reached if a debugger releases the assertion
  }
  return (*PeiServices)->ReInstallPpi(PeiServices, OldPpi, NewPpi);
}

}  // extern "C"
