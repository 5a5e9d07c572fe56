// Copy of the BIOS's ACPI tables for the OS. The RSDT/XSDT entries and the
// DSDT are copied as they are; the FADT is patched (FACS, DSDT, PM blocks);
// the RSDP, RSDT and XSDT are rebuilt with the new addresses.
#include "machine/pei/os/AcpiTables.h"

#include "machine/pei/core/Console.h"
#include "machine/pei/platform/AcpiLayout.h"
#include "support/BaseMemory.h"

namespace {

// A root table with more entries than this is refused before any table is copied.
constexpr UINTN MaxTables = 32;

// The 32-bit I/O block fields, each with the offset of its X_ generic address.
struct BlockField {
  const CHAR8 *Name;
  UINTN Offset;
  UINTN XOffset;
};
constexpr BlockField BlockFields[] = {
    {"PM1a_EVT_BLK", 56, 148}, {"PM1b_EVT_BLK", 60, 160}, {"PM1a_CNT_BLK", 64, 172}, {"PM1b_CNT_BLK", 68, 184},
    {"PM2_CNT_BLK", 72, 196},  {"PM_TMR_BLK", 76, 208},   {"GPE0_BLK", 80, 220},     {"GPE1_BLK", 84, 232},
};
constexpr UINTN GasAddress = 4;           // Address inside a generic address structure
// These address-space IDs serve both the first byte of a generic address and the region-space byte
// of an AML OperationRegion.
constexpr UINT8 GasSystemIo = 1;
constexpr UINT8 GasPciConfig = 2;
constexpr UINTN PmBlockSpan = 0x80;       // the larger of the two chipsets' PM blocks

// Goes through MemCopy because table fields need not be aligned: XSDT entries start 36 bytes into
// the table, so its 64-bit entries can sit off an 8-byte boundary.
template <typename T> T Read(UINTN Address) {
  T Value;
  MemCopy(&Value, (const void *)Address, sizeof(T));
  return Value;
}
template <typename T> void Write(UINTN Address, T Value) { MemCopy((void *)Address, &Value, sizeof(T)); }

// The checksum byte is zeroed first because the sum covers it. If the other bytes add up to 0x34
// modulo 256, 0xCC is stored; a sum of 0 gives 0x100, which the cast turns into 0.
void SetChecksum(UINTN Table) {
  auto *Header = (AcpiHeader *)Table;
  Header->Checksum = 0;
  Header->Checksum = (UINT8)(0x100 - AcpiSum(Header, Header->Length));
}

// Hands out the destination from low to high addresses: Next is the first free byte, End the one
// after the last usable byte. Nothing is given back, and address 0 stands for failure.
struct Copier {
  UINTN Next;
  UINTN End;

  UINTN Place(UINTN Length, UINTN Alignment) {
    // Rounds up with a mask, so Alignment must be a power of two: with 16, a Next of 0x1001 gives
    // 0x1010.
    UINTN At = (Next + Alignment - 1) & ~(Alignment - 1);
    // A block may end exactly at End. The second test catches a Length that wraps the address; on
    // failure Next stays where it was.
    if (At + Length > End || At + Length < At) return 0;
    Next = At + Length;
    return At;
  }

  UINTN CopyTable(UINTN Table) {
    UINT32 Length = ((const AcpiHeader *)Table)->Length;
    UINTN At = Place(Length, 16);
    if (At != 0) MemCopy((void *)At, (const void *)Table, Length);
    return At;
  }
};

UINTN FadtOf(UINTN Rsdt, UINTN EntrySize) {
  UINT32 Length = ((const AcpiHeader *)Rsdt)->Length;
  // The bound keeps a trailing partial entry from being read: a Length of 38 with 4-byte entries
  // yields none after the 36-byte header.
  for (UINTN Entry = Rsdt + sizeof(AcpiHeader); Entry + EntrySize <= Rsdt + Length; Entry += EntrySize) {
    UINTN Table = EntrySize == 8 ? (UINTN)Read<UINT64>(Entry) : Read<UINT32>(Entry);
    if (Table != 0 && AcpiIsSignature(Table, "FACP")) return Table;
  }
  return 0;
}

UINTN RootTable(UINTN RsdpAddress, UINTN *EntrySize) {
  const auto *Pointer = (const AcpiRsdp *)RsdpAddress;
  // Both tests are needed: a revision 0 RSDP ends before XsdtAddress, and a later one may leave
  // the field zero. Either way the RSDT is used.
  if (Pointer->Revision >= 2 && Pointer->XsdtAddress != 0) {
    *EntrySize = 8;
    return (UINTN)Pointer->XsdtAddress;
  }
  *EntrySize = 4;
  return Pointer->RsdtAddress;
}

// Moves every I/O block field of the FADT that lies in the BIOS's PM block to
// the same place in the block at NewBase.
void MovePmBlocks(UINTN Fadt, UINT16 OldBase, UINT16 NewBase) {
  UINT32 Length = ((const AcpiHeader *)Fadt)->Length;
  for (const BlockField &Field : BlockFields) {
    // Shorter, older FADTs end before some of these fields, so each one is checked against the
    // table's Length.
    if (Field.Offset + 4 <= Length) {
      UINT32 Port = Read<UINT32>(Fadt + Field.Offset);
      // The distance from the base is kept: with OldBase 0xB000 and NewBase 0x600, port 0xB008
      // becomes 0x608. An absent block's 0 lies below a nonzero OldBase and stays 0.
      if (Port >= OldBase && Port < (UINT32)OldBase + PmBlockSpan) {
        Write<UINT32>(Fadt + Field.Offset, Port - OldBase + NewBase);
        Print("[acpi] FADT %a 0x%04x -> 0x%04x\n", Field.Name, Port, Port - OldBase + NewBase);
      }
    }
    // A generic address takes 12 bytes and starts with its address space; one that is not in I/O
    // space is left alone. It is handled apart from the 32-bit field because a FADT may fill in
    // just one of the two.
    if (Field.XOffset + 12 <= Length && Read<UINT8>(Fadt + Field.XOffset) == GasSystemIo) {
      UINT64 Port = Read<UINT64>(Fadt + Field.XOffset + GasAddress);
      if (Port >= OldBase && Port < (UINT64)OldBase + PmBlockSpan) {
        Write<UINT64>(Fadt + Field.XOffset + GasAddress, Port - OldBase + NewBase);
        Print("[acpi] FADT X_%a 0x%04lx -> 0x%04lx\n", Field.Name, Port, Port - OldBase + NewBase);
      }
    }
  }
}

// SystemIO and PCI_Config operation regions of the DSDT with a constant
// offset, so what the AML reaches besides the FADT's blocks shows on the console.
void ShowIoRegions(UINTN Dsdt, UINT16 OldBase) {
  const auto *Aml = (const UINT8 *)Dsdt;
  UINT32 Length = ((const AcpiHeader *)Dsdt)->Length;
  // This scans raw bytes and does not parse AML, so other data holding 0x5B 0x80 can be reported
  // as a region. The result is only printed.
  for (UINTN At = sizeof(AcpiHeader); At + 1 < Length; At++) {
    if (Aml[At] != 0x5B || Aml[At + 1] != 0x80) continue;   // OpRegionOp
    UINTN Name = At + 2;
    while (Name < Length && (Aml[Name] == '\\' || Aml[Name] == '^')) Name++;
    // The region space is looked for right after a single four-character name segment.
    UINTN Space = Name + 4;
    if (Space + 2 > Length) break;
    if (Aml[Space] != GasSystemIo && Aml[Space] != GasPciConfig) continue;
    // 0x0A, 0x0B and 0x0C are the AML prefixes of byte, word and dword constants: 0x0B 0x00 0xB0
    // is the offset 0xB000.
    UINTN Width = Aml[Space + 1] == 0x0A ? 1 : Aml[Space + 1] == 0x0B ? 2 : Aml[Space + 1] == 0x0C ? 4 : 0;
    if (Width == 0 || Space + 2 + Width > Length) continue;   // not a constant Byte/Word/DWord offset
    // Cleared first because the copy fills only the low Width bytes.
    UINT32 Offset = 0;
    MemCopy(&Offset, Aml + Space + 2, Width);
    BOOLEAN InPmBlock = Aml[Space] == GasSystemIo && Offset >= OldBase && Offset < (UINT32)OldBase + PmBlockSpan;
    Print("[acpi] DSDT OperationRegion %c%c%c%c %a 0x%04x%a\n", Aml[Name], Aml[Name + 1], Aml[Name + 2],
          Aml[Name + 3], Aml[Space] == GasSystemIo ? "SystemIO" : "PCI_Config", Offset,
          InPmBlock ? " (in the BIOS's PM block)" : "");
  }
}

}  // namespace

BOOLEAN CopyAcpiTables(const AcpiCopyRequest &Request, AcpiCopyResult *Result) {
  UINTN BiosRsdp = Request.BiosRsdp;
  if (BiosRsdp == 0) {
    Print("[acpi] no RSDP in the BIOS area\n");
    return FALSE;
  }
  UINTN EntrySize = 0;
  UINTN Root = RootTable(BiosRsdp, &EntrySize);
  // Kept as the BIOS's address, by which the copy loop later recognises the FADT among the
  // entries.
  UINTN BiosFadt = FadtOf(Root, EntrySize);
  if (BiosFadt == 0 || ((const AcpiHeader *)BiosFadt)->Length < FADT_DSDT + 4) {
    Print("[acpi] no FADT\n");
    return FALSE;
  }
  Copier Out = {Request.Destination, Request.Destination + Request.DestinationSize};
  // The RSDP's place is taken first, but it is filled last, when the address of the root table's
  // copy is known and all else has succeeded.
  UINTN RsdpCopy = Out.Place(sizeof(AcpiRsdp), 16);
  UINT32 RootLength = ((const AcpiHeader *)Root)->Length;
  // The test keeps the subtraction from wrapping on a short Length. An XSDT of 84 bytes has (84 -
  // 36) / 8 = 6 entries.
  UINTN Entries = RootLength < sizeof(AcpiHeader) ? 0 : (RootLength - sizeof(AcpiHeader)) / EntrySize;
  if (RsdpCopy == 0 || Entries == 0 || Entries > MaxTables) {
    Print("[acpi] a root table of %d bytes\n", RootLength);
    return FALSE;
  }
  // The whole table is copied to keep its header; the entries still hold the BIOS's addresses
  // until the loop overwrites them one by one.
  UINTN RootCopy = Out.CopyTable(Root);
  if (RootCopy == 0) {
    Print("[acpi] the copy does not fit in 0x%x bytes\n", Request.DestinationSize);
    return FALSE;
  }

  UINTN FadtCopy = 0;
  for (UINTN Index = 0; Index < Entries; Index++) {
    UINTN Entry = Root + sizeof(AcpiHeader) + Index * EntrySize;
    UINTN Table = EntrySize == 8 ? (UINTN)Read<UINT64>(Entry) : Read<UINT32>(Entry);
    // A zero entry ends the copy with FALSE, just as a table without room does.
    UINTN Copy = Table == 0 ? 0 : Out.CopyTable(Table);
    if (Copy == 0) {
      Print("[acpi] the copy does not fit in 0x%x bytes\n", Request.DestinationSize);
      return FALSE;
    }
    Print("[acpi] %c%c%c%c at 0x%x copied to 0x%x (%d bytes)\n", ((CHAR8 *)Table)[0], ((CHAR8 *)Table)[1],
          ((CHAR8 *)Table)[2], ((CHAR8 *)Table)[3], Table, Copy, ((const AcpiHeader *)Table)->Length);
    if (EntrySize == 8) {
      Write<UINT64>(RootCopy + sizeof(AcpiHeader) + Index * EntrySize, Copy);
    } else {
      Write<UINT32>(RootCopy + sizeof(AcpiHeader) + Index * EntrySize, (UINT32)Copy);
    }
    if (Table == BiosFadt) FadtCopy = Copy;
  }

  UINT32 FadtLength = ((const AcpiHeader *)FadtCopy)->Length;
  BOOLEAN HasX = FadtLength >= FADT_X_DSDT + 8;
  // The root table does not list the DSDT, so the loop has not copied it. The 64-bit pointer wins
  // when the FADT is long enough to have it and it is not zero.
  UINTN BiosDsdt = HasX && Read<UINT64>(FadtCopy + FADT_X_DSDT) != 0 ? (UINTN)Read<UINT64>(FadtCopy + FADT_X_DSDT)
                                                                     : Read<UINT32>(FadtCopy + FADT_DSDT);
  UINTN DsdtCopy = BiosDsdt == 0 ? 0 : Out.CopyTable(BiosDsdt);
  if (DsdtCopy == 0) {
    Print("[acpi] no DSDT, or the copy does not fit in 0x%x bytes\n", Request.DestinationSize);
    return FALSE;
  }
  Print("[acpi] DSDT at 0x%x copied to 0x%x (%d bytes)\n", BiosDsdt, DsdtCopy, ((const AcpiHeader *)BiosDsdt)->Length);
  // Only the forms the BIOS filled in are pointed at the copies.
  if (Read<UINT32>(FadtCopy + FADT_DSDT) != 0) Write<UINT32>(FadtCopy + FADT_DSDT, (UINT32)DsdtCopy);
  if (HasX && Read<UINT64>(FadtCopy + FADT_X_DSDT) != 0) Write<UINT64>(FadtCopy + FADT_X_DSDT, DsdtCopy);
  // The FACS itself is not copied, only the pointers to it change. BiosFacs keeps the old address
  // for the result, taking the 64-bit one if it is set.
  UINTN BiosFacs = Read<UINT32>(FadtCopy + FADT_FIRMWARE_CTRL);
  if (FadtLength >= FADT_X_FIRMWARE_CTRL + 8 && Read<UINT64>(FadtCopy + FADT_X_FIRMWARE_CTRL) != 0) {
    BiosFacs = (UINTN)Read<UINT64>(FadtCopy + FADT_X_FIRMWARE_CTRL);
    Write<UINT64>(FadtCopy + FADT_X_FIRMWARE_CTRL, Request.Facs);
  }
  if (Read<UINT32>(FadtCopy + FADT_FIRMWARE_CTRL) != 0) Write<UINT32>(FadtCopy + FADT_FIRMWARE_CTRL, (UINT32)Request.Facs);
  Print("[acpi] FADT FACS 0x%x (the BIOS's) -> 0x%x (the test bed's)\n", BiosFacs, Request.Facs);
  // Must be read before MovePmBlocks rewrites the field. The PM1a event block is taken as the
  // start of the whole PM block.
  UINT16 BiosPmBase = (UINT16)Read<UINT32>(FadtCopy + BlockFields[0].Offset);
  ShowIoRegions(DsdtCopy, BiosPmBase);
  if (BiosPmBase == 0) {
    Print("[acpi] no PM1a_EVT_BLK in the BIOS's FADT\n");
    return FALSE;
  }
  if (BiosPmBase != Request.PmBase) {
    MovePmBlocks(FadtCopy, BiosPmBase, Request.PmBase);
  } else {
    Print("[acpi] FADT PM blocks already at 0x%04x\n", BiosPmBase);
  }
  // Checksums come after the last patch. Their order among themselves is free, since the root
  // table holds addresses of tables and not their contents.
  SetChecksum(DsdtCopy);
  SetChecksum(FadtCopy);
  SetChecksum(RootCopy);

  auto *Pointer = (AcpiRsdp *)RsdpCopy;
  const auto *BiosPointer = (const AcpiRsdp *)BiosRsdp;
  UINTN RsdpLength = BiosPointer->Revision >= 2 ? sizeof(AcpiRsdp) : ACPI_RSDP_V1_LENGTH;
  // A revision below 2 copies only the first part of the structure, so the rest must already be
  // zero.
  MemZero(Pointer, sizeof(AcpiRsdp));
  MemCopy(Pointer, BiosPointer, RsdpLength);
  // Only the root table that was copied is named; clearing the other address keeps the OS from
  // reaching the BIOS's RSDT through this RSDP.
  if (EntrySize == 8) {
    Pointer->XsdtAddress = RootCopy;
    Pointer->RsdtAddress = 0;
  } else {
    Pointer->RsdtAddress = (UINT32)RootCopy;
  }
  // This checksum must come before the extended one, which covers the whole structure including
  // this byte.
  Pointer->Checksum = 0;
  Pointer->Checksum = (UINT8)(0x100 - AcpiSum(Pointer, ACPI_RSDP_V1_LENGTH));
  if (RsdpLength == sizeof(AcpiRsdp)) {
    Pointer->ExtendedChecksum = 0;
    Pointer->ExtendedChecksum = (UINT8)(0x100 - AcpiSum(Pointer, sizeof(AcpiRsdp)));
  }
  *Result = {RsdpCopy, BiosFacs, BiosPmBase, Out.Next};
  Print("[acpi] RSDP copy at 0x%x, revision %d\n", RsdpCopy, Pointer->Revision);
  return TRUE;
}
