// The ACPI copy for the OS, over BIOS tables built in the test: the FADT
// names the test bed's FACS and the PM block where the chipset decodes it,
// every other table is copied byte for byte, every checksum holds, and the
// BIOS's own tables are left as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "machine/pei/os/AcpiTables.h"
#include "machine/pei/os/tests/ConsoleCapture.h"

namespace {

constexpr UINT16 BiosPm = 0x600;
constexpr UINT16 NewPm = 0xB000;
constexpr UINT32 Facs = 0x00900200;   // only stored, never touched
constexpr UINT32 BiosFacs = 0x1FFE0000;

// FADT offsets the test looks at.
constexpr UINTN FirmwareCtrl = 36, Dsdt = 40, XFirmwareCtrl = 132, XDsdt = 140;
struct Block {
  const char *Name;
  UINTN Offset, XOffset;
};
constexpr Block Blocks[] = {{"PM1a_EVT", 56, 148}, {"PM1b_EVT", 60, 160}, {"PM1a_CNT", 64, 172}, {"PM1b_CNT", 68, 184},
                            {"PM2_CNT", 72, 196},  {"PM_TMR", 76, 208},   {"GPE0", 80, 220},     {"GPE1", 84, 232}};

template <typename T> T Get(UINTN Address) {
  T Value;
  std::memcpy(&Value, (const void *)Address, sizeof(T));
  return Value;
}
template <typename T> void Put(UINTN Address, T Value) { std::memcpy((void *)Address, &Value, sizeof(T)); }

UINT8 Sum(UINTN Address, UINTN Length) { return AcpiSum((const void *)Address, Length); }

// A BIOS's tables in one buffer: RSDP, RSDT or XSDT, FADT, DSDT, one more table.
struct BiosTables {
  std::vector<UINT8> Memory = std::vector<UINT8>(0x4000, 0);
  UINTN Base, Rsdp, Root, Fadt, Dsdt_, Other;
  bool Xsdt;

  UINTN At(UINTN Offset) const { return Base + Offset; }

  void Header(UINTN Table, const char *Signature, UINT32 Length, UINT8 Revision) {
    std::memcpy((void *)Table, Signature, 4);
    Put<UINT32>(Table + 4, Length);
    Put<UINT8>(Table + 8, Revision);
    std::memcpy((void *)(Table + 10), "BOCHS ", 6);
  }
  void Seal(UINTN Table) {
    Put<UINT8>(Table + 9, 0);
    Put<UINT8>(Table + 9, (UINT8)(0x100 - Sum(Table, Get<UINT32>(Table + 4))));
  }

  // FadtLength 244 (revision 3) or 116 (revision 1, no X_ fields).
  BiosTables(bool UseXsdt, UINT32 FadtLength) : Xsdt(UseXsdt) {
    Base = ((UINTN)Memory.data() + 15) & ~(UINTN)15;
    Rsdp = At(0x0);
    Root = At(0x40);
    Fadt = At(0x100);
    Dsdt_ = At(0x300);
    Other = At(0x500);
    UINTN Entry = Xsdt ? 8 : 4;
    Header(Root, Xsdt ? "XSDT" : "RSDT", 36 + 2 * Entry, 1);
    if (Xsdt) {
      Put<UINT64>(Root + 36, Fadt);
      Put<UINT64>(Root + 44, Other);
    } else {
      Put<UINT32>(Root + 36, Fadt);
      Put<UINT32>(Root + 40, Other);
    }
    Header(Fadt, "FACP", FadtLength, FadtLength > 116 ? 3 : 1);
    Put<UINT32>(Fadt + FirmwareCtrl, BiosFacs);
    Put<UINT32>(Fadt + Dsdt, Dsdt_);
    // In the block, at its bounds and outside it.
    const UINT32 Ports[] = {BiosPm, 0, BiosPm + 4, BiosPm - 1, BiosPm + 0x7F, BiosPm + 8, 0xAFE0, BiosPm + 0x80};
    for (UINTN Index = 0; Index < 8; Index++) Put<UINT32>(Fadt + Blocks[Index].Offset, Ports[Index]);
    if (FadtLength > 116) {
      if (Xsdt) {
        Put<UINT32>(Fadt + FirmwareCtrl, 0);
        Put<UINT32>(Fadt + Dsdt, 0);
        Put<UINT64>(Fadt + XFirmwareCtrl, BiosFacs);
        Put<UINT64>(Fadt + XDsdt, Dsdt_);
      }
      for (UINTN Index = 0; Index < 8; Index++) {
        Put<UINT8>(Fadt + Blocks[Index].XOffset, 1);                     // SystemIO
        Put<UINT64>(Fadt + Blocks[Index].XOffset + 4, Ports[Index]);
      }
      Put<UINT8>(Fadt + Blocks[1].XOffset, 0);                           // PM1b: memory space
      Put<UINT64>(Fadt + Blocks[1].XOffset + 4, BiosPm + 0x10);
    }
    // DSDT: DefinitionBlock body with OperationRegion (PMIO, SystemIO, 0x604, 4)
    // and OperationRegion (P40C, PCI_Config, 0x60, 4).
    const UINT8 Aml[] = {0x5B, 0x80, 'P', 'M', 'I', 'O', 0x01, 0x0B, 0x04, 0x06, 0x0A, 0x04,
                         0x5B, 0x80, 'P', '4', '0', 'C', 0x02, 0x0A, 0x60, 0x0A, 0x04, 0x00};
    Header(Dsdt_, "DSDT", 36 + sizeof(Aml), 1);
    std::memcpy((void *)(Dsdt_ + 36), Aml, sizeof(Aml));
    Header(Other, "APIC", 60, 1);
    for (UINTN Index = 36; Index < 60; Index++) Put<UINT8>(Other + Index, (UINT8)Index);
    // Bytes that read as a SystemIO address in the PM block where a copied
    // 116-byte FADT's X_PM1a_CNT_BLK would be if its bounds were ignored.
    Put<UINT8>(Other + 44, 1);
    Put<UINT64>(Other + 48, BiosPm + 4);
    for (UINTN Table : {Root, Fadt, Dsdt_, Other}) Seal(Table);
    std::memcpy((void *)Rsdp, "RSD PTR ", 8);
    std::memcpy((void *)(Rsdp + 9), "BOCHS ", 6);
    Put<UINT8>(Rsdp + 15, Xsdt ? 2 : 0);
    if (Xsdt) {
      Put<UINT32>(Rsdp + 20, 36);
      Put<UINT64>(Rsdp + 24, Root);
    } else {
      Put<UINT32>(Rsdp + 16, Root);
    }
    Put<UINT8>(Rsdp + 8, (UINT8)(0x100 - Sum(Rsdp, 20)));
    if (Xsdt) Put<UINT8>(Rsdp + 32, (UINT8)(0x100 - Sum(Rsdp, 36)));
  }
};

struct Copied {
  std::vector<UINT8> Memory = std::vector<UINT8>(0x4000, 0x5A);
  UINTN Base = ((UINTN)Memory.data() + 15) & ~(UINTN)15;
  AcpiCopyResult Result{};

  bool Make(const BiosTables &Bios, UINT16 PmBase, UINTN Size = 0x3000) {
    machine_test::Printed().clear();
    return CopyAcpiTables({Bios.Rsdp, Base, Size, Facs, PmBase}, &Result);
  }
  UINTN RootCopy(bool Xsdt) const {
    return Xsdt ? (UINTN)Get<UINT64>(Result.Rsdp + 24) : Get<UINT32>(Result.Rsdp + 16);
  }
  UINTN Entry(bool Xsdt, UINTN Index) const {
    UINTN Root = RootCopy(Xsdt);
    return Xsdt ? (UINTN)Get<UINT64>(Root + 36 + 8 * Index) : Get<UINT32>(Root + 36 + 4 * Index);
  }
  bool Inside(UINTN Address) const { return Address >= Base && Address < Base + 0x3000; }
};

void ExpectSealed(UINTN Table) {
  EXPECT_EQ(Sum(Table, Get<UINT32>(Table + 4)), 0) << std::string((const char *)Table, 4);
}

TEST(AcpiCopy, FadtNamesTheTestBedFacsAndTheMovedPmBlock) {
  for (bool Xsdt : {false, true}) {
    SCOPED_TRACE(Xsdt ? "XSDT" : "RSDT");
    BiosTables Bios(Xsdt, 244);
    std::vector<UINT8> BiosBefore = Bios.Memory;
    Copied Copy;
    ASSERT_TRUE(Copy.Make(Bios, NewPm)) << machine_test::Printed();
    EXPECT_EQ(Bios.Memory, BiosBefore) << "the BIOS's tables are only read";
    EXPECT_EQ(Copy.Result.BiosFacs, BiosFacs);
    EXPECT_EQ(Copy.Result.BiosPmBase, BiosPm);

    UINTN Rsdp = Copy.Result.Rsdp;
    ASSERT_TRUE(Copy.Inside(Rsdp));
    EXPECT_EQ(Sum(Rsdp, 20), 0);
    if (Xsdt) {
      EXPECT_EQ(Sum(Rsdp, 36), 0);
    }
    UINTN Root = Copy.RootCopy(Xsdt);
    ASSERT_TRUE(Copy.Inside(Root));
    ExpectSealed(Root);
    UINTN Fadt = Copy.Entry(Xsdt, 0), Other = Copy.Entry(Xsdt, 1);
    ASSERT_TRUE(Copy.Inside(Fadt) && Copy.Inside(Other));
    ExpectSealed(Fadt);
    EXPECT_EQ(std::memcmp((void *)Other, (void *)Bios.Other, 60), 0);

    UINTN Dsdt_ = Xsdt ? (UINTN)Get<UINT64>(Fadt + XDsdt) : Get<UINT32>(Fadt + Dsdt);
    ASSERT_TRUE(Copy.Inside(Dsdt_));
    EXPECT_EQ(std::memcmp((void *)Dsdt_, (void *)Bios.Dsdt_, Get<UINT32>(Bios.Dsdt_ + 4)), 0);
    // Only the forms the BIOS filled in are set.
    EXPECT_EQ(Get<UINT32>(Fadt + FirmwareCtrl), Xsdt ? 0u : Facs);
    EXPECT_EQ(Get<UINT64>(Fadt + XFirmwareCtrl), Xsdt ? Facs : 0u);
    EXPECT_EQ(Get<UINT32>(Fadt + Dsdt), Xsdt ? 0u : Dsdt_);
    EXPECT_EQ(Get<UINT64>(Fadt + XDsdt), Xsdt ? Dsdt_ : 0u);

    // 32-bit field, X_ address: moved into the new block, or kept.
    const std::map<std::string, std::pair<unsigned, unsigned long long>> Expected = {
        {"PM1a_EVT", {NewPm, NewPm}},           {"PM1b_EVT", {0, BiosPm + 0x10}},  // X_: memory space
        {"PM1a_CNT", {NewPm + 4, NewPm + 4}},   {"PM1b_CNT", {BiosPm - 1, BiosPm - 1}},
        {"PM2_CNT", {NewPm + 0x7F, NewPm + 0x7F}}, {"PM_TMR", {NewPm + 8, NewPm + 8}},
        {"GPE0", {0xAFE0, 0xAFE0}},             {"GPE1", {BiosPm + 0x80, BiosPm + 0x80}}};
    for (const Block &Field : Blocks) {
      EXPECT_EQ(Get<UINT32>(Fadt + Field.Offset), Expected.at(Field.Name).first) << Field.Name;
      EXPECT_EQ(Get<UINT64>(Fadt + Field.XOffset + 4), Expected.at(Field.Name).second) << "X_" << Field.Name;
    }
    EXPECT_NE(machine_test::Printed().find("DSDT OperationRegion PMIO SystemIO 0x0604 (in the BIOS's PM block)"),
              std::string::npos) << machine_test::Printed();
    EXPECT_NE(machine_test::Printed().find("DSDT OperationRegion P40C PCI_Config 0x0060\r\n"), std::string::npos);
  }
}

TEST(AcpiCopy, ShortFadtAndUnmovedBlock) {
  BiosTables Bios(false, 116);
  Copied Copy;
  ASSERT_TRUE(Copy.Make(Bios, NewPm)) << machine_test::Printed();
  UINTN Fadt = Copy.Entry(false, 0), Other = Copy.Entry(false, 1);
  ExpectSealed(Fadt);
  EXPECT_EQ(Get<UINT32>(Fadt + Blocks[0].Offset), NewPm);
  // Nothing written past the 116 bytes: the table copied behind it is intact.
  EXPECT_EQ(std::memcmp((void *)Other, (void *)Bios.Other, 60), 0);

  BiosTables Same(false, 244);
  Copied Unmoved;
  ASSERT_TRUE(Unmoved.Make(Same, BiosPm));
  UINTN UnmovedFadt = Unmoved.Entry(false, 0);
  EXPECT_EQ(std::memcmp((void *)(UnmovedFadt + 44), (void *)(Same.Fadt + 44), 244 - 44), 0)
      << "with the block where the BIOS put it, only FACS and DSDT change";
  EXPECT_NE(machine_test::Printed().find("FADT PM blocks already at 0x0600"), std::string::npos);
}

TEST(AcpiCopy, RefusesWhatItCannotCopy) {
  BiosTables Bios(false, 244);
  Copied Copy;
  // RSDP 36, RSDT 44, FADT 244, APIC 60, DSDT 60, each placed on 16 bytes.
  constexpr UINTN Needed = 48 + 48 + 256 + 64 + 60;
  EXPECT_TRUE(Copy.Make(Bios, NewPm, Needed));
  EXPECT_FALSE(Copy.Make(Bios, NewPm, Needed - 1));
  EXPECT_NE(machine_test::Printed().find("does not fit"), std::string::npos);
  EXPECT_EQ(Get<UINT8>(Copy.Base + Needed), 0x5A) << "nothing written past the destination";

  Put<UINT32>(Bios.Root + 36, Bios.Other);   // no FADT among the entries
  EXPECT_FALSE(Copy.Make(Bios, NewPm));
  EXPECT_NE(machine_test::Printed().find("no FADT"), std::string::npos);
  Bios.Rsdp = 0;
  EXPECT_FALSE(Copy.Make(Bios, NewPm));
}

}  // namespace
