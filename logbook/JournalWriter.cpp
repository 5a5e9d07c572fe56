// Writing one status code into the next record of the journal ring.
#include "logbook/Journal.h"
#include "logbook/Logbook.h"
#include "support/Debug.h"
#include "support/PeiAccess.h"

extern "C" {

const EFI_GUID JournalGuid = JOURNAL_GUID;

// The services pointer, caller and extended data are not used: the journal is
// found through the HOB list and keeps only type, value and instance.
EFI_STATUS EFIAPI RecordStatusCode(const EFI_PEI_SERVICES **PeiServices,
                                   EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                                   UINT32 Instance, const EFI_GUID *CallerId,
                                   const EFI_STATUS_CODE_DATA *Data) {
  (void)PeiServices;
  (void)CallerId;
  (void)Data;
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = (UINT8 *)SeekGuidHob(&JournalGuid, FetchHobList());
  ASSERT(Hob.Raw != NULL);
  if (Hob.Raw == NULL) {
    return EFI_NOT_FOUND;  // only reached if a debugger releases the assertion
  }
  JournalPacketHeader *PacketHeader = (JournalPacketHeader *)GUID_HOB_DATA(Hob.Raw);
  UINT16 Index = PacketHeader->NextRecord;
  PacketHeader->NextRecord = (UINT16)(Index + 1);

  JournalRecord *Record = &JournalRecords(PacketHeader)[Index];
  Record->Type = Type;
  Record->Value = Value;
  Record->Instance = Instance;

  if ((UINT32)PacketHeader->NextRecord == PacketHeader->RecordCapacity) {
    PacketHeader->WrapCount = (UINT16)(PacketHeader->WrapCount + 1);
    PacketHeader->NextRecord = 0;
  }
  return EFI_SUCCESS;
}

}  // extern "C"
