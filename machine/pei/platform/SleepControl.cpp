/*
 * Finds the FACS by walking from the RSDP through the RSDT to the FADT, stores a waking vector in
 * it, and starts S3 through the PM1a control register. The vector has to be in place before
 * EnterS3, which does not return.
 */
#include "machine/pei/platform/SleepControl.h"

#include "hw/AcpiPmBlock.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/platform/AcpiLayout.h"
#include "machine/pei/platform/PmBlock.h"
#include "machine/pei/platform/ResumeRecords.h"
#include "support/BaseMemory.h"
#include "support/Processor.h"

namespace {

// SLP_TYP starts at bit 10, so type 1 is 0x0400; SLP_EN at bit 13 adds 0x2000.
constexpr UINT16 SleepTypeS3 = PM1_CONTROL_SLEEP_TYPE(PM1_SLEEP_TYPE_S3);
static_assert((SleepTypeS3 | PM1_CONTROL_SLEEP_ENABLE) == 0x2400, "SLP_TYP 1 with SLP_EN");

// The table at Address when it carries Signature and a valid checksum.
const AcpiHeader *Table(UINT32 Address, const CHAR8 *Signature) {
  const auto *Header = (const AcpiHeader *)(UINTN)Address;
  // The length test keeps the checksum from covering less than a header, and keeps the entry count
  // in FindBiosFacs from wrapping below zero.
  if (Address == 0 || !AcpiIsSignature(Address, Signature) || Header->Length < sizeof(AcpiHeader)) return nullptr;
  return AcpiSum(Header, Header->Length) == 0 ? Header : nullptr;
}

}  // namespace

UINTN FindBiosFacs(void) {
  const auto *Rsdp = (const AcpiRsdp *)FindBiosRsdp();
  if (Rsdp == nullptr) {
    Print("[pei] no RSDP in the EBDA or the BIOS area\n");
    return 0;
  }
  const AcpiHeader *Rsdt = Table(Rsdp->RsdtAddress, "RSDT");
  if (Rsdt == nullptr) {
    Print("[pei] no valid RSDT at 0x%x\n", Rsdp->RsdtAddress);
    return 0;
  }
  const auto *Entries = (const UINT32 *)(Rsdt + 1);
  UINTN Count = (Rsdt->Length - sizeof(AcpiHeader)) / 4;
  for (UINTN Index = 0; Index < Count; Index++) {
    const AcpiHeader *Fadt = Table(Entries[Index], "FACP");
    // Null covers other tables as well as a FADT with a bad checksum.
    if (Fadt == nullptr) continue;
    const UINT8 *Bytes = (const UINT8 *)Fadt;
    UINTN Facs = *(const UINT32 *)(Bytes + FADT_FIRMWARE_CTRL);
    // The length test matters because a shorter, older FADT ends before the 64-bit field. Just its
    // low half is read.
    if (Facs == 0 && Fadt->Length >= FADT_X_FIRMWARE_CTRL + 8) Facs = *(const UINT32 *)(Bytes + FADT_X_FIRMWARE_CTRL);
    // The FACS has no checksum, so its signature is the test here.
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
  // A nonzero 64-bit vector would take precedence over the 32-bit one.
  Table->XFirmwareWakingVector = 0;
}

void EnterS3(UINT16 PmBase) {
  UINT16 Port = (UINT16)(PmBase + PM1A_CONTROL_OFFSET);
  UINT16 Control = PortRead16(Port);
  // Replaces the old sleep type and keeps the register's other bits.
  Control = (UINT16)((Control & ~PM1_CONTROL_SLEEP_TYPE_MASK) | SleepTypeS3);
  PortWrite16(Port, (UINT16)(Control | PM1_CONTROL_SLEEP_ENABLE));
  CpuHaltForever();
}
