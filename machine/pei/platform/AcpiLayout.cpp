/*
 * Finds the BIOS's RSDP by scanning memory, and supplies the byte sum and signature test for ACPI
 * tables. A signature match counts only if its checksum also holds.
 */
#include "machine/pei/platform/AcpiLayout.h"

#include "support/BaseMemory.h"

namespace {

constexpr UINTN EbdaSegmentPointer = 0x40E;   // BIOS data area word: EBDA segment
constexpr UINTN EbdaSearchLength = 1024;
constexpr UINTN BiosAreaStart = 0xE0000;
constexpr UINTN BiosAreaEnd = 0x100000;

UINTN ScanForRsdp(UINTN Start, UINTN End) {
  // An RSDP lies on a 16-byte boundary; the bound keeps all 20 summed bytes below End.
  for (UINTN At = Start; At + ACPI_RSDP_V1_LENGTH <= End; At += 16) {
    if (MemCompare((const void *)At, "RSD PTR ", 8) == 0 && AcpiSum((const void *)At, ACPI_RSDP_V1_LENGTH) == 0) {
      return At;
    }
  }
  return 0;
}

}  // namespace

UINT8 AcpiSum(const void *Bytes, UINTN Length) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < Length; Index++) Sum = (UINT8)(Sum + ((const UINT8 *)Bytes)[Index]);
  return Sum;
}

BOOLEAN AcpiIsSignature(UINTN Table, const CHAR8 *Signature) {
  return MemCompare((const void *)Table, Signature, 4) == 0;
}

UINTN FindBiosRsdp(void) {
  // Segment 0x9FC0 becomes address 0x9FC00; a zero word skips this search.
  UINTN Ebda = (UINTN)*(const volatile UINT16 *)EbdaSegmentPointer << 4;
  UINTN Rsdp = Ebda != 0 ? ScanForRsdp(Ebda, Ebda + EbdaSearchLength) : 0;
  return Rsdp != 0 ? Rsdp : ScanForRsdp(BiosAreaStart, BiosAreaEnd);
}
