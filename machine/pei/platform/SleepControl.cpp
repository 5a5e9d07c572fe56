// ACPI tables as the ACPI specification lays them out; only the fields read.
#include "machine/pei/platform/SleepControl.h"

#include "machine/pei/core/Console.h"
#include "machine/pei/platform/PmBlock.h"
#include "machine/pei/platform/ResumeRecords.h"
#include "support/BaseMemory.h"
#include "support/Processor.h"

namespace {

constexpr UINTN EbdaSegmentPointer = 0x40E;
constexpr UINTN BiosAreaStart = 0xE0000;
constexpr UINTN BiosAreaEnd = 0x100000;
constexpr UINTN RsdpChecksummedBytes = 20;

struct __attribute__((packed)) AcpiRsdp {
  CHAR8 Signature[8];       // "RSD PTR "
  UINT8 Checksum;
  CHAR8 OemId[6];
  UINT8 Revision;
  UINT32 RsdtAddress;
};
static_assert(__builtin_offsetof(AcpiRsdp, RsdtAddress) == 16, "RsdtAddress");

struct __attribute__((packed)) AcpiHeader {
  UINT32 Signature;
  UINT32 Length;
  UINT8 Revision;
  UINT8 Checksum;
  CHAR8 OemId[6];
  CHAR8 OemTableId[8];
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(sizeof(AcpiHeader) == 36, "ACPI table header");

constexpr UINT32 RsdtSignature = 0x54445352;   // "RSDT"
constexpr UINT32 FadtSignature = 0x50434146;   // "FACP"
constexpr UINTN FadtFirmwareCtrl = 36;         // FIRMWARE_CTRL
constexpr UINTN FadtXFirmwareCtrl = 132;       // X_FIRMWARE_CTRL

UINT8 Sum(const void *Table, UINTN Length) {
  UINT8 Total = 0;
  for (UINTN Index = 0; Index < Length; Index++) Total = (UINT8)(Total + ((const UINT8 *)Table)[Index]);
  return Total;
}

const AcpiRsdp *ScanForRsdp(UINTN Start, UINTN End) {
  for (UINTN Address = Start; Address + sizeof(AcpiRsdp) <= End; Address += 16) {
    const auto *Rsdp = (const AcpiRsdp *)Address;
    if (MemCompare(Rsdp->Signature, "RSD PTR ", 8) == 0 && Sum(Rsdp, RsdpChecksummedBytes) == 0) return Rsdp;
  }
  return nullptr;
}

const AcpiHeader *Table(UINT32 Address, UINT32 Signature) {
  const auto *Header = (const AcpiHeader *)(UINTN)Address;
  if (Address == 0 || Header->Signature != Signature || Header->Length < sizeof(AcpiHeader)) return nullptr;
  return Sum(Header, Header->Length) == 0 ? Header : nullptr;
}

}  // namespace

UINTN FindBiosFacs(void) {
  UINTN Ebda = (UINTN)*(const UINT16 *)EbdaSegmentPointer << 4;
  const AcpiRsdp *Rsdp = Ebda != 0 ? ScanForRsdp(Ebda, Ebda + 1024) : nullptr;
  if (Rsdp == nullptr) Rsdp = ScanForRsdp(BiosAreaStart, BiosAreaEnd);
  if (Rsdp == nullptr) {
    Print("[pei] no RSDP in the EBDA or the BIOS area\n");
    return 0;
  }
  const AcpiHeader *Rsdt = Table(Rsdp->RsdtAddress, RsdtSignature);
  if (Rsdt == nullptr) {
    Print("[pei] no valid RSDT at 0x%x\n", Rsdp->RsdtAddress);
    return 0;
  }
  const auto *Entries = (const UINT32 *)(Rsdt + 1);
  UINTN Count = (Rsdt->Length - sizeof(AcpiHeader)) / 4;
  for (UINTN Index = 0; Index < Count; Index++) {
    const AcpiHeader *Fadt = Table(Entries[Index], FadtSignature);
    if (Fadt == nullptr) continue;
    const UINT8 *Bytes = (const UINT8 *)Fadt;
    UINTN Facs = *(const UINT32 *)(Bytes + FadtFirmwareCtrl);
    if (Facs == 0 && Fadt->Length >= FadtXFirmwareCtrl + 8) Facs = *(const UINT32 *)(Bytes + FadtXFirmwareCtrl);
    if (Facs == 0 || ((const AcpiFacs *)Facs)->Signature != FACS_SIGNATURE) {
      Print("[pei] the FADT names no FACS\n");
      return 0;
    }
    return Facs;
  }
  Print("[pei] no FADT in the RSDT\n");
  return 0;
}

void SetFirmwareWakingVector(UINTN Facs, UINT32 Vector) {
  auto *Table = (volatile AcpiFacs *)Facs;
  Table->FirmwareWakingVector = Vector;
  Table->XFirmwareWakingVector = 0;
}

void EnterS3(UINT16 PmBase) {
  UINT16 Port = (UINT16)(PmBase + PM1A_CONTROL_OFFSET);
  UINT16 Control = CpuIoRead16(Port);
  Control = (UINT16)((Control & ~PM1_CONTROL_SLEEP_TYPE_MASK) | PM1_CONTROL_SLEEP_TYPE_S3);
  CpuIoWrite16(Port, (UINT16)(Control | PM1_CONTROL_SLEEP_ENABLE));
  CpuHaltForever();
}
