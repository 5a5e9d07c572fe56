// GUIDs of the S3 resume: lock box tags, PPIs, HOB names and SMM milestones.
// Not const: PPI descriptors point at them through a non-const EFI_GUID *.
#pragma once
#include "efi/Types.h"

extern "C" {
// Lock box of the AcpiS3Context address; also the name of the SMRAM anchor HOB.
extern EFI_GUID gS3AnchorGuid;
extern EFI_GUID gS3ContextContentGuid;
extern EFI_GUID gExecutorPointerGuid;
extern EFI_GUID gExecutorContentGuid;

extern EFI_GUID gEfiPeiS3Resume2PpiGuid;
extern EFI_GUID gEfiPeiMmAccessPpiGuid;
extern EFI_GUID gEfiPeiSmmCommunicationPpiGuid;
extern EFI_GUID gEfiPeiEndOfPeiPhasePpiGuid;
extern EFI_GUID gPostScriptSignalGuid;

extern EFI_GUID gS3SmmInitDoneGuid;
extern EFI_GUID gEndOfS3ResumeGuid;
}
