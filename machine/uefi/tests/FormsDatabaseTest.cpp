// The layer's HII database in front of a stand-in for U-Boot's, which takes
// any list without a forms package (as U-Boot's does) and keeps a copy of
// what it was given: what reaches U-Boot, what the layer holds, and the
// answer to malformed lists, which U-Boot never sees.
#include <cstring>

#include "machine/uefi/FormsDatabase.h"
#include "machine/uefi/tests/LayerFixture.h"

namespace {

using Bytes = std::vector<UINT8>;

constexpr EFI_GUID ListGuid = {0xD9DCC5DF, 0x4007, 0x435E, {0x90, 0x98, 0x89, 0x70, 0x93, 0x55, 0x04, 0xB2}};

// The header is a 24-bit little-endian length, which counts the header itself, and then the type
// byte. Strings is thus 44 bytes, Forms 34 and End 4.
Bytes Package(UINT8 type, size_t bodyBytes, UINT8 fill) {
  UINT32 length = (UINT32)(4 + bodyBytes);
  Bytes out = {(UINT8)length, (UINT8)(length >> 8), (UINT8)(length >> 16), type};
  out.resize(length, fill);
  return out;
}

const Bytes Strings = Package(EFI_HII_PACKAGE_STRINGS, 40, 0x55);
const Bytes Forms = Package(EFI_HII_PACKAGE_FORMS, 30, 0xF0);
const Bytes End = Package(EFI_HII_PACKAGE_END, 0, 0);

// Adds no end package of its own, so a test can leave it out to get a malformed list. The GUID
// fills bytes 0 to 15 and the total length bytes 16 to 19, written last because it counts the
// packages. The first package therefore starts at byte 20, the offset the malformed cases patch.
Bytes List(const std::vector<Bytes> &packages) {
  Bytes out(20);
  memcpy(out.data(), &ListGuid, sizeof(ListGuid));
  for (const Bytes &p : packages) out.insert(out.end(), p.begin(), p.end());
  UINT32 length = (UINT32)out.size();
  memcpy(out.data() + 16, &length, 4);
  return out;
}

// Only a view of the vector's bytes: the vector must outlive the call it is passed to.
const EFI_HII_PACKAGE_LIST_HEADER *AsList(const Bytes &bytes) {
  return (const EFI_HII_PACKAGE_LIST_HEADER *)bytes.data();
}

// U-Boot's database as the layer meets it.
struct StandIn {
  EFI_HII_DATABASE_PROTOCOL protocol{};
  std::vector<Bytes> added, updated;
  std::vector<EFI_HII_HANDLE> removed;
  // Returned by StandInNew and StandInUpdate; StandInRemove succeeds whatever it holds.
  EFI_STATUS answer = EFI_SUCCESS;
  UINTN handles = 0;
};
// Set by the fixture's constructor to the running test's own StandIn, which is how the free
// functions below reach it.
StandIn *gStandIn;

// Takes its size from the list's own length field, so comparing the copy also checks the length
// the layer wrote after taking the forms out.
Bytes Copy(const EFI_HII_PACKAGE_LIST_HEADER *list) {
  UINT32 length;
  memcpy(&length, (const UINT8 *)list + 16, 4);
  return Bytes((const UINT8 *)list, (const UINT8 *)list + length);
}

EFI_STATUS EFIAPI StandInNew(const EFI_HII_DATABASE_PROTOCOL *,
                             const EFI_HII_PACKAGE_LIST_HEADER *list, EFI_HANDLE,
                             EFI_HII_HANDLE *handle) {
  // Recorded before the answer is looked at, so a refused list still counts in added; a refusal
  // leaves *handle alone and uses up no handle number.
  gStandIn->added.push_back(Copy(list));
  if (EFI_ERROR(gStandIn->answer)) return gStandIn->answer;
  *handle = (EFI_HII_HANDLE)(uintptr_t)(0x1000 + ++gStandIn->handles);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInRemove(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE handle) {
  gStandIn->removed.push_back(handle);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI StandInUpdate(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE,
                                const EFI_HII_PACKAGE_LIST_HEADER *list) {
  gStandIn->updated.push_back(Copy(list));
  return gStandIn->answer;
}
EFI_STATUS EFIAPI StandInExport(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE, UINTN *,
                                EFI_HII_PACKAGE_LIST_HEADER *) {
  return EFI_NOT_FOUND;  // U-Boot 2023.01 exports nothing
}

class FormsDatabaseTest : public layer_tests::LayerTest {
 protected:
  FormsDatabaseTest() {
    gStandIn = &standIn;
    standIn.protocol.NewPackageList = StandInNew;
    standIn.protocol.RemovePackageList = StandInRemove;
    standIn.protocol.UpdatePackageList = StandInUpdate;
    standIn.protocol.ExportPackageLists = StandInExport;
    layer = FormsDatabaseOver(&standIn.protocol);
  }
  ~FormsDatabaseTest() override {
    // Index 0 is asked for again after each removal because the lists behind a removed one move
    // down.
    for (const HeldList *held; (held = HeldListAt(0));) {
      EXPECT_EQ(layer->RemovePackageList(layer, held->Handle), EFI_SUCCESS);
    }
  }

  // The handle starts as null, and 0x77 is the driver handle the first test expects to find beside
  // the held forms.
  EFI_HII_HANDLE Register(const Bytes &list, EFI_STATUS expected = EFI_SUCCESS) {
    EFI_HII_HANDLE handle = nullptr;
    EXPECT_EQ(layer->NewPackageList(layer, AsList(list), (EFI_HANDLE)0x77, &handle), expected);
    return handle;
  }

  Bytes HeldForms(UINTN index) {
    const HeldList *held = HeldListAt(index);
    // No held list gives an empty vector, so a comparison fails cleanly instead of reading through
    // null.
    return held == nullptr ? Bytes{} : Bytes(held->Forms, held->Forms + held->FormsLength);
  }

  StandIn standIn;
  EFI_HII_DATABASE_PROTOCOL *layer;
};

TEST_F(FormsDatabaseTest, FormsStayAndTheRestGoesToUBoot) {
  EFI_HII_HANDLE handle = Register(List({Strings, Forms, End}));
  ASSERT_EQ(standIn.added.size(), 1u);
  // Of the 102 bytes registered, 20 + 44 + 34 + 4, U-Boot gets 68: the 34 of the forms package are
  // gone and the length field says so.
  EXPECT_EQ(standIn.added[0], List({Strings, End}));
  EXPECT_EQ(handle, (EFI_HII_HANDLE)0x1001);
  EXPECT_EQ(HeldForms(0), Forms);
  EXPECT_EQ(HeldListAt(0)->DriverHandle, (EFI_HANDLE)0x77);
  EXPECT_EQ(HeldListAt(1), nullptr);
  EXPECT_EQ(layer_tests::gConsole,
            "HiiLayer: NewPackageList: 34 bytes of EFI_HII_PACKAGE_FORMS kept here; to U-Boot: "
            "EFI_HII_PACKAGE_STRINGS = Success\r\n");
}

TEST_F(FormsDatabaseTest, AListWithoutFormsIsUBootsAlone) {
  Register(List({Strings, End}));
  EXPECT_EQ(standIn.added.at(0), List({Strings, End}));
  EXPECT_EQ(HeldListAt(0), nullptr);
  standIn.answer = EFI_OUT_OF_RESOURCES;
  Register(List({Strings, Forms, End}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(HeldListAt(0), nullptr) << "forms held for a list U-Boot refused";
}

TEST_F(FormsDatabaseTest, MalformedListsAreRefusedBeforeUBootSeesThem) {
  Bytes longPackage = List({Strings, Forms, End});
  // The length goes from 44 to 45, so the next header is read at byte 65 instead of 64. Its length
  // bytes are then 00 00 02, which make 131072, far past the list's 102 bytes.
  longPackage[20] += 1;  // the strings package claims a byte more than it has... and shifts the walk
  Bytes pastTheEnd = List({Forms});
  pastTheEnd[20 + 1] = 1;  // forms package of 256 + 34 bytes in a list of 54
  Bytes shortPackage = List({Package(EFI_HII_PACKAGE_FORMS, 0, 0), End});
  shortPackage[20] = 2;  // a package shorter than its header
  Bytes shortList = List({End});
  // The true length is 24, with the end package in bytes 20 to 23; at 23 its header no longer
  // fits.
  shortList[16] = 23;  // PackageLength cuts the end package
  const std::pair<const char *, Bytes> cases[] = {
      {"no end package", List({Strings, Forms})},
      {"a package past the list's end", pastTheEnd},
      {"a package shorter than its header", shortPackage},
      {"PackageLength short of the end package", shortList},
      {"a length that shifts the walk off the end", longPackage},
  };
  for (const auto &[name, list] : cases) {
    SCOPED_TRACE(name);
    Register(list, EFI_INVALID_PARAMETER);
  }
  EFI_HII_HANDLE handle = nullptr;
  EXPECT_EQ(layer->NewPackageList(layer, nullptr, nullptr, &handle), EFI_INVALID_PARAMETER);
  Bytes good = List({Forms, End});
  EXPECT_EQ(layer->NewPackageList(layer, AsList(good), nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(standIn.added.empty());
  EXPECT_EQ(HeldListAt(0), nullptr);
}

TEST_F(FormsDatabaseTest, ExportGivesBackTheHeldForms) {
  EFI_HII_HANDLE handle = Register(List({Strings, Forms, End}));
  const Bytes expected = List({Forms, End});
  UINTN size = 0;
  EXPECT_EQ(layer->ExportPackageLists(layer, handle, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, expected.size());
  // One byte more than the list needs, as a guard against writing past the stated size.
  Bytes out(expected.size() + 1, 0xCC);
  size = expected.size() - 1;
  EXPECT_EQ(layer->ExportPackageLists(layer, handle, &size, (EFI_HII_PACKAGE_LIST_HEADER *)out.data()),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(out, Bytes(expected.size() + 1, 0xCC)) << "written into a buffer too small";
  size = expected.size();
  EXPECT_EQ(layer->ExportPackageLists(layer, handle, &size, (EFI_HII_PACKAGE_LIST_HEADER *)out.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Bytes(out.begin(), out.end() - 1), expected);
  EXPECT_EQ(out.back(), 0xCC);
  // A null buffer is a size query only while the size is 0; with any room claimed it is a bad
  // parameter.
  size = 4;
  EXPECT_EQ(layer->ExportPackageLists(layer, handle, &size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FormsDatabaseTest, UpdateReplacesTheHeldForms) {
  EFI_HII_HANDLE handle = Register(List({Strings, Forms, End}));
  // 72 bytes against the 34 held, with another fill, so neither an old length nor old bytes could
  // pass for the update.
  const Bytes grown = Package(EFI_HII_PACKAGE_FORMS, 68, 0xF1);
  Bytes update = List({grown, End});
  EXPECT_EQ(layer->UpdatePackageList(layer, handle, AsList(update)), EFI_SUCCESS);
  EXPECT_EQ(HeldForms(0), grown);
  EXPECT_TRUE(standIn.updated.empty()) << "a forms-only update has nothing for U-Boot";

  // Strings beside the forms go to U-Boot first; its refusal keeps the held forms.
  standIn.answer = EFI_INVALID_PARAMETER;
  Bytes both = List({Strings, Forms, End});
  EXPECT_EQ(layer->UpdatePackageList(layer, handle, AsList(both)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(standIn.updated.at(0), List({Strings, End}));
  EXPECT_EQ(HeldForms(0), grown);
  standIn.answer = EFI_SUCCESS;
  // The same update, now accepted, also covers shrinking: the held forms go from 72 bytes back to
  // 34.
  EXPECT_EQ(layer->UpdatePackageList(layer, handle, AsList(both)), EFI_SUCCESS);
  EXPECT_EQ(HeldForms(0), Forms);

  Bytes broken = List({Forms});
  EXPECT_EQ(layer->UpdatePackageList(layer, handle, AsList(broken)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(layer->UpdatePackageList(layer, (EFI_HII_HANDLE)0x999, AsList(update)), EFI_NOT_FOUND);
}

TEST_F(FormsDatabaseTest, RemoveDropsTheHeldForms) {
  EFI_HII_HANDLE first = Register(List({Strings, Forms, End}));
  EFI_HII_HANDLE second = Register(List({Forms, End}));
  EXPECT_EQ(layer->RemovePackageList(layer, first), EFI_SUCCESS);
  EXPECT_EQ(standIn.removed, std::vector<EFI_HII_HANDLE>{first});
  ASSERT_NE(HeldListAt(0), nullptr);
  // The second list has moved to index 0 and kept its handle.
  EXPECT_EQ(HeldListAt(0)->Handle, second);
  EXPECT_EQ(HeldListAt(1), nullptr);
}

TEST_F(FormsDatabaseTest, AFullTableRefusesBeforeUBootSeesTheList) {
  for (UINTN i = 0; i < MAX_HELD_LISTS; i++) Register(List({Forms, End}));
  Register(List({Forms, End}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(standIn.added.size(), MAX_HELD_LISTS);
  Register(List({Strings, End}));  // nothing to hold: still U-Boot's to take
  EXPECT_EQ(standIn.added.size(), MAX_HELD_LISTS + 1);
}

}  // namespace
