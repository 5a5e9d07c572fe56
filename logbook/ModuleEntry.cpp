// Module entry: the journal HOB, then its writer registered with the router.
#include "logbook/Journal.h"
#include "logbook/Logbook.h"
#include "support/Debug.h"
#include "support/PeiAccess.h"

namespace {

constexpr EFI_GUID RscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;

}  // namespace

// Both arguments are ignored: the services table is found through the IDT.
extern "C" EFI_STATUS EFIAPI LogbookEntry(EFI_PEI_FILE_HANDLE FileHandle,
                                          const EFI_PEI_SERVICES **PeiServices) {
  (void)FileHandle;
  (void)PeiServices;
  EFI_PEI_RSC_HANDLER_PPI *RscHandler = nullptr;
  EFI_STATUS Status = CallLocatePpi(&RscHandlerPpiGuid, 0, nullptr, (void **)&RscHandler);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;  // only reached if a debugger releases the assertion
  }

  // The journal exists before the writer is registered, so the writer always
  // finds it. The record slots are left as CreateHob delivered them.
  JournalPacketHeader *PacketHeader = (JournalPacketHeader *)AddGuidHob(&JournalGuid, JOURNAL_DATA_SIZE);
  ASSERT(PacketHeader != NULL);
  if (PacketHeader == NULL) {
    return EFI_OUT_OF_RESOURCES;  // only reached if a debugger releases the assertion
  }
  PacketHeader->WrapCount = 0;
  PacketHeader->NextRecord = 0;
  PacketHeader->RecordCapacity = JOURNAL_RECORDS;

  Status = RscHandler->Register(RecordStatusCode);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) {
    return Status;  // only reached if a debugger releases the assertion
  }
  return EFI_SUCCESS;
}
