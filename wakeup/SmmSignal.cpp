/*
 * Sends SMM a message that consists of a header alone, where the GUID names the milestone, and
 * logs a missing PPI or a failed call without passing it on.
 */
#include "wakeup/SmmSignal.h"

#include "support/BaseMemory.h"
#include "support/Debug.h"
#include "support/PeiAccess.h"
#include "wakeup/ResumePpis.h"
#include "wakeup/WakeupGuids.h"

extern "C" void SignalSmmHandler(const EFI_GUID *HandlerGuid) {
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "Signal %g to SMM - Enter\n", HandlerGuid);
  EFI_SMM_COMMUNICATE_HEADER Message;
  GuidCopy(&Message.HeaderGuid, HandlerGuid);
  // No data follows the header; the GUID says it all.
  Message.MessageLength = 0;
  // A variable rather than a constant, because Communicate takes the size by pointer; it starts at
  // 20, the header alone.
  UINTN CommSize = sizeof(EFI_SMM_COMMUNICATE_HEADER);

  EFI_PEI_SMM_COMMUNICATION_PPI *SmmCommunication = nullptr;
  EFI_STATUS Status =
      CallLocatePpi(&gEfiPeiSmmCommunicationPpiGuid, 0, nullptr, (void **)&SmmCommunication);
  if (EFI_ERROR(Status)) {
    DEBUG_PRINT(DEBUG_LEVEL_ERROR, "Locate Smm Communicate Ppi failed (%r)!\n", Status);
    return;
  }
  Status = SmmCommunication->Communicate(SmmCommunication, &Message, &CommSize);
  if (EFI_ERROR(Status)) {
    DEBUG_PRINT(DEBUG_LEVEL_ERROR, "SmmCommunicationPpi->Communicate return failure (%r)!\n",
                Status);
  }
  DEBUG_PRINT(DEBUG_LEVEL_INFO, "Signal %g to SMM - Exit (%r)\n", HandlerGuid, Status);
}
