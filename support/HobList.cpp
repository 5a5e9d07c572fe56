// Walking and extending the HOB list.
#include "support/BaseMemory.h"
#include "support/Debug.h"
#include "support/PeiAccess.h"
#include "support/Unaligned.h"

#define MAX_GUID_HOB_DATA_SIZE (0xFFFF - sizeof (EFI_HOB_GUID_TYPE))

extern "C" {

void *FetchHobList(void) {
  const EFI_PEI_SERVICES **PeiServices = ReadPeiServicesPointer();
  if (PeiServices == NULL) {
    return NULL;  // only reached if a debugger releases the assertion
  }
  void *HobList = NULL;
  EFI_STATUS Status = (*PeiServices)->GetHobList(PeiServices, &HobList);
  ASSERT_EFI_ERROR(Status);
  ASSERT(HobList != NULL);
  return HobList;
}

void *SeekHobOfType(UINT16 Type, const void *HobStart) {
  ASSERT(HobStart != NULL);
  if (HobStart == NULL) {
    return NULL;  // only reached if a debugger releases the assertion
  }
  const EFI_HOB_GENERIC_HEADER *Hob = (const EFI_HOB_GENERIC_HEADER *)HobStart;
  // The end test comes first: asking for type 0xFFFF never yields the end HOB.
  // The type test reads HobType again, through the header's first 32-bit word:
  // with one load for each test the compiler folds both loads into their
  // compares, so a HOB passed over costs two compares, two branches and the
  // step to the next.
  while (Hob->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    if ((UINT16)*(const UNALIGNED_UINT32 *)Hob == Type) {
      return (void *)Hob;
    }
    Hob = (const EFI_HOB_GENERIC_HEADER *)((const UINT8 *)Hob + Hob->HobLength);
  }
  return NULL;
}

void *SeekGuidHob(const EFI_GUID *Guid, const void *HobStart) {
  EFI_HOB_GUID_TYPE *Hob =
      (EFI_HOB_GUID_TYPE *)SeekHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, HobStart);
  while (Hob != NULL) {
    if (GuidEqual(&Hob->Name, Guid)) {
      return Hob;
    }
    Hob = (EFI_HOB_GUID_TYPE *)SeekHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, HOB_NEXT(Hob));
  }
  return NULL;
}

void *SeekFirstGuidHob(const EFI_GUID *Guid) { return SeekGuidHob(Guid, FetchHobList()); }

void *AddGuidHob(const EFI_GUID *Guid, UINTN DataSize) {
  // HobLength is 16 bits: a larger request would come back as a shorter HOB.
  ASSERT(DataSize <= MAX_GUID_HOB_DATA_SIZE);
  if (DataSize > MAX_GUID_HOB_DATA_SIZE) {
    return NULL;  // only reached if a debugger releases the assertion
  }
  const EFI_PEI_SERVICES **PeiServices = ReadPeiServicesPointer();
  if (PeiServices == NULL) {
    return NULL;  // only reached if a debugger releases the assertion
  }
  void *Hob = NULL;
  EFI_STATUS Status = (*PeiServices)->CreateHob(
      PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, (UINT16)(sizeof(EFI_HOB_GUID_TYPE) + DataSize), &Hob);
  if (EFI_ERROR(Status)) {
    Hob = NULL;
  }
  ASSERT(Hob != NULL);
  if (Hob == NULL) {
    return NULL;  // only reached if a debugger releases the assertion
  }
  GuidCopy(&((EFI_HOB_GUID_TYPE *)Hob)->Name, Guid);
  return GUID_HOB_DATA(Hob);
}

}  // extern "C"
