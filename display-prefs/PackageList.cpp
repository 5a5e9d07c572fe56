// A package list is the list header, the packages in argument order and the
// end package; the HII database keeps its own copy.
#include "display-prefs/PackageList.h"

#include "display-prefs/DxeServices.h"
#include "support/BaseMemory.h"
#include "support/Debug.h"

namespace {

constexpr UINTN ArrayPrefixSize = 4;  // the UINT32 total length before the package
// An end package is a bare header, so its length is 4.
constexpr EFI_HII_PACKAGE_HEADER EndPackage = {{4, 0, 0}, EFI_HII_PACKAGE_END};

// Each argument points to an array that starts with its own total length, and a null pointer must
// end the arguments. The two form arrays give 174 + 995 = 1169.
UINTN PackagesSize(VA_LIST Arrays) {
  UINTN Sum = 0;
  for (const UINT8 *Array = VA_ARG(Arrays, const UINT8 *); Array != nullptr;
       Array = VA_ARG(Arrays, const UINT8 *)) {
    Sum += LoadUnaligned32(Array) - ArrayPrefixSize;
  }
  return Sum;
}

// Must see the same arguments as PackagesSize, because Destination is sized from that sum plus the
// end package.
void CopyPackages(UINT8 *Destination, VA_LIST Arrays) {
  for (const UINT8 *Array = VA_ARG(Arrays, const UINT8 *); Array != nullptr;
       Array = VA_ARG(Arrays, const UINT8 *)) {
    UINTN Size = LoadUnaligned32(Array) - ArrayPrefixSize;
    MemCopy(Destination, Array + ArrayPrefixSize, Size);
    Destination += Size;
  }
  MemCopy(Destination, &EndPackage, sizeof(EndPackage));
}

}  // namespace

// Returns the new handle, or null when there is nothing to register or a step fails. The arrays
// remain the caller's.
EFI_HII_HANDLE PackageListRegister(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  VA_LIST Arrays;
  VA_START(Arrays, DeviceHandle);
  UINTN Sum = PackagesSize(Arrays);
  VA_END(Arrays);
  if (Sum == 0) {
    return nullptr;
  }
  // For 1169 bytes of packages this is 20 + 1169 + 4 = 1193.
  UINTN Length = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + Sum + sizeof(EndPackage);
  EFI_HII_PACKAGE_LIST_HEADER *List = (EFI_HII_PACKAGE_LIST_HEADER *)PoolAllocZero(Length);
  if (List == nullptr) {
    return nullptr;
  }
  GuidCopy(&List->PackageListGuid, PackageListGuid);
  List->PackageLength = (UINT32)Length;
  // The first pass used up the argument list, so it is started again.
  VA_START(Arrays, DeviceHandle);
  CopyPackages((UINT8 *)(List + 1), Arrays);
  VA_END(Arrays);
  EFI_HII_HANDLE HiiHandle = nullptr;
  EFI_STATUS Status = HiiDatabaseService->NewPackageList(HiiDatabaseService, List, DeviceHandle,
                                                         &HiiHandle);
  if (EFI_ERROR(Status)) {
    // Callers test only the handle, so a failure must not leave another value in it.
    HiiHandle = nullptr;
  }
  // Freed on success as well, since the database does not refer to this buffer.
  PoolFree(List);
  return HiiHandle;
}

// The handle must not be used again after the removal.
void PackageListUnregister(EFI_HII_HANDLE HiiHandle) {
  ASSERT(HiiHandle != NULL);
  if (HiiHandle == nullptr) {
    return;  // only reached if a debugger releases the assertion
  }
  EFI_STATUS Status = HiiDatabaseService->RemovePackageList(HiiDatabaseService, HiiHandle);
  ASSERT_EFI_ERROR(Status);
}
