// The two package arrays byte for byte, and the package list they register as.
#include <cstring>

#include "DriverFixture.h"
#include "display-prefs/FormPackages.h"
#include "display-prefs/PackageList.h"

namespace {

// Both arrays open with a 4-byte total length that is not part of the package. The package header
// starts at offset 4, with its type in byte 7.
const uint8_t *FormsBytes() { return reinterpret_cast<const uint8_t *>(&DisplayPrefsForms); }
const uint8_t *StringsBytes() { return reinterpret_cast<const uint8_t *>(&DisplayPrefsStrings); }

// Assembles the value byte by byte, so p needs no alignment. The cast keeps a top byte of 0x80 or
// more from being shifted into the sign bit of an int.
uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

TEST(FormPackages, ArrayAndPackageLengths) {
  EXPECT_EQ(Le32(FormsBytes()), 178u);
  // The header packs a 24-bit length and the type into one word, so the type is masked off. The
  // array is 4 bytes longer than its package: 178 = 4 + 174.
  EXPECT_EQ(Le32(FormsBytes() + 4) & 0xFFFFFF, 174u);
  EXPECT_EQ(FormsBytes()[7], EFI_HII_PACKAGE_FORMS);
  EXPECT_EQ(Le32(StringsBytes()), 999u);
  EXPECT_EQ(Le32(StringsBytes() + 4) & 0xFFFFFF, 995u);
  EXPECT_EQ(StringsBytes()[7], EFI_HII_PACKAGE_STRINGS);
}

TEST(FormPackages, FourteenOpcodesWithBalancedScopesAndTheLabelEighth) {
  // Skips the array's own length, so the parser sees the package from its header on.
  std::vector<uint8_t> package(FormsBytes() + 4, FormsBytes() + 178);
  fakes::IfrParse ifr = fakes::ParseIfr(package);
  ASSERT_TRUE(ifr.ok);
  EXPECT_TRUE(ifr.balanced);
  struct Expected {
    uint8_t opcode, length;
    bool scope;
    unsigned depth;
  };
  // An END has the depth of the opcode whose scope it closes, so the last one is back at 0. The
  // lengths add up to 170, which with the 4-byte header is the package length 174.
  const Expected expected[] = {
      {EFI_IFR_FORM_SET_OP, 39, true, 0},     {EFI_IFR_DEFAULTSTORE_OP, 6, false, 1},
      {EFI_IFR_DEFAULTSTORE_OP, 6, false, 1}, {EFI_IFR_VARSTORE_OP, 36, false, 1},
      {EFI_IFR_FORM_OP, 6, true, 1},          {EFI_IFR_STRING_OP, 16, true, 2},
      {EFI_IFR_END_OP, 2, false, 2},          {EFI_IFR_GUID_OP, 21, false, 2},
      {EFI_IFR_ACTION_OP, 15, true, 2},       {EFI_IFR_END_OP, 2, false, 2},
      {EFI_IFR_ACTION_OP, 15, true, 2},       {EFI_IFR_END_OP, 2, false, 2},
      {EFI_IFR_END_OP, 2, false, 1},          {EFI_IFR_END_OP, 2, false, 0},
  };
  ASSERT_EQ(ifr.opcodes.size(), 14u);
  for (size_t i = 0; i < 14; i++) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(ifr.opcodes[i].opcode, expected[i].opcode);
    EXPECT_EQ(ifr.opcodes[i].length, expected[i].length);
    EXPECT_EQ(ifr.opcodes[i].scope, expected[i].scope);
    EXPECT_EQ(ifr.opcodes[i].depth, expected[i].depth);
  }
  // The same 21 bytes that EmitGuidLabel gives for number 1, so a label built at run time matches
  // the one in the form.
  const uint8_t label[] = {0x5F, 0x15, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2,
                           0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 0x00, 0x01, 0x00};
  EXPECT_EQ(0, memcmp(package.data() + ifr.opcodes[7].offset, label, sizeof label));
}

TEST(FormPackages, OpcodeFieldsOfTheFormSet) {
  // Offset 8 is behind the array length and the package header. 0xA7 is the scope bit plus length
  // 39, so the next opcode starts at 8 + 39 = 47. The offsets below follow in the same way and end
  // at 178.
  const uint8_t formSet[] = {0x0E, 0xA7, 0x1C, 0xC5, 0x35, 0x72, 0x80, 0x0C, 0xAB, 0x4C,
                             0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1, 0x02, 0x00,
                             0x03, 0x00, 0x01, 0x71, 0x99, 0x03, 0x93, 0x45, 0x85, 0x04,
                             0x4B, 0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E};
  EXPECT_EQ(0, memcmp(FormsBytes() + 8, formSet, sizeof formSet));
  // Two default stores of 6 bytes, alike except for their identifiers 0 and 1 in the last two
  // bytes.
  const uint8_t defaults[] = {0x5C, 0x06, 0x00, 0x00, 0x00, 0x00, 0x5C, 0x06, 0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(0, memcmp(FormsBytes() + 47, defaults, sizeof defaults));
  // Store 1, its size 0x24 and the name with its terminator. With 2 header and 16 GUID bytes this
  // makes 36, so the opcode, its length and the store size all happen to be 0x24.
  const uint8_t varStoreTail[] = {0x01, 0x00, 0x24, 0x00, 'M', 'a', 'i', 'n', 'F', 'o', 'r', 'm',
                                  'S', 't', 'a', 't', 'e', 0x00};
  EXPECT_EQ(FormsBytes()[59], 0x24);
  EXPECT_EQ(FormsBytes()[60], 36);
  // The store carries the same GUID as the form set, which sits behind the two header bytes there.
  EXPECT_EQ(0, memcmp(FormsBytes() + 61, formSet + 2, 16));
  EXPECT_EQ(0, memcmp(FormsBytes() + 77, varStoreTail, sizeof varStoreTail));
  const uint8_t form[] = {0x01, 0x86, 0x01, 0x00, 0x04, 0x00};
  EXPECT_EQ(0, memcmp(FormsBytes() + 95, form, sizeof form));
  // Prompt 5, help 6, question 1 in store 1 at offset 0, closed by its own END. The 21-byte label
  // follows at 119, which puts the actions at 140.
  const uint8_t text[] = {0x1C, 0x90, 0x05, 0x00, 0x06, 0x00, 0x01, 0x00,
                          0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x29, 0x02};
  EXPECT_EQ(0, memcmp(FormsBytes() + 101, text, sizeof text));
  // The actions are questions 3 and 4, with strings 9 and 10 as their prompts. The three ENDs in a
  // row close the second action, the form and the form set.
  const uint8_t actions[] = {0x0C, 0x8F, 0x09, 0x00, 0x09, 0x00, 0x03, 0x00, 0x00, 0x00, 0xFF,
                             0xFF, 0x04, 0x00, 0x00, 0x29, 0x02, 0x0C, 0x8F, 0x0A, 0x00, 0x0A,
                             0x00, 0x04, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x04, 0x00, 0x00, 0x29,
                             0x02, 0x29, 0x02, 0x29, 0x02};
  EXPECT_EQ(0, memcmp(FormsBytes() + 140, actions, sizeof actions));
}

TEST(FormPackages, StringPackageHeaderAndTheTenStringsInOrder) {
  // Offsets from here on count from the package header, not from the start of the array.
  const uint8_t *p = StringsBytes() + 4;
  // 46 fixed bytes plus "en-US" and its terminator make 52. The strings start right behind the
  // header, so both fields are equal.
  EXPECT_EQ(Le32(p + 4), 52u);  // HdrSize
  EXPECT_EQ(Le32(p + 8), 52u);  // StringInfoOffset
  for (int i = 0; i < 32; i++) EXPECT_EQ(p[12 + i], 0) << "LanguageWindow byte " << i;
  // The language name is given as a string identifier, and 1 is "English", the first text below.
  EXPECT_EQ(p[44] | p[45] << 8, 1);
  EXPECT_STREQ(reinterpret_cast<const char *>(p + 46), "en-US");
  // Identifiers are positions counted from 1, so the order is part of the contract with the forms:
  // the form set's title 2 is the second text here. A text inserted in the middle would shift all
  // later ones.
  const std::u16string texts[] = {
      u"English",
      u"TALO Platform Configuration",
      u"Change various TALO platform settings.",
      u"TALO Settings",
      u"Preferred Resolution at Next Boot",
      u"The preferred resolution of the Graphics Console at next boot. It might be unset, or "
      u"even invalid (hence ignored) wrt. the video RAM size.",
      u"Change Preferred Resolution for Next Boot",
      u"You can specify a new preference for the Graphics Console here. The list is filtered "
      u"against the video RAM size.",
      u"Commit Changes and Exit",
      u"Discard Changes and Exit",
  };
  EXPECT_EQ(texts[5].size(), 138u);
  size_t at = 52;
  for (const auto &text : texts) {
    ASSERT_EQ(p[at], EFI_HII_SIBT_STRING_UCS2) << "block at " << at;
    std::u16string read;
    // Skips the block type, then reads 16-bit units up to the zero unit. The bound stops a text
    // without a terminator at the end of the package.
    for (at++; at + 1 < 995 && (p[at] | p[at + 1]); at += 2) {
      read.push_back((char16_t)(p[at] | p[at + 1] << 8));
    }
    ASSERT_LT(at + 1, 995u) << "no terminator inside the package";
    at += 2;
    EXPECT_EQ(read, text);
  }
  EXPECT_EQ(p[at], EFI_HII_SIBT_END);
  // The end block is the last byte of the package, so nothing trails the ten texts.
  EXPECT_EQ(at + 1, 995u);
}

class PackageListTest : public DriverTest {};

TEST_F(PackageListTest, RegisteredListIs1193BytesStringsThenForms) {
  Construct();
  EFI_HII_HANDLE handle = PackageListRegister(&DriverIdGuid, platform.ImageHandle(),
                                              &DisplayPrefsStrings, &DisplayPrefsForms, nullptr);
  ASSERT_NE(handle, nullptr);
  std::vector<uint8_t> list = platform.Hii().Export(handle);
  // 20 bytes of list header, 995 of strings, 174 of forms and 4 of end package. The 4-byte array
  // lengths are not copied, which is why the comparisons below start at + 4.
  ASSERT_EQ(list.size(), 1193u);
  EXPECT_EQ(Le32(list.data() + 16), 1193u);
  EXPECT_TRUE(fakes::SameGuid(*reinterpret_cast<const EFI_GUID *>(list.data()), DriverIdGuid));
  EXPECT_EQ(0, memcmp(list.data() + 20, StringsBytes() + 4, 995));
  EXPECT_EQ(0, memcmp(list.data() + 20 + 995, FormsBytes() + 4, 174));
  const uint8_t end[] = {0x04, 0x00, 0x00, 0xDF};
  EXPECT_EQ(0, memcmp(list.data() + 1189, end, 4));
  EXPECT_EQ(platform.Hii().Find(handle)->driverHandle, platform.ImageHandle());
  PackageListUnregister(handle);
  EXPECT_TRUE(platform.Hii().Handles().empty());
}

TEST_F(PackageListTest, NoArraysGivesNullWithoutCallingTheDatabase) {
  Construct();
  // The arrays are a variable argument list closed by a null pointer, so a null in first place
  // means there is nothing to register.
  EXPECT_EQ(PackageListRegister(&DriverIdGuid, platform.ImageHandle(), nullptr), nullptr);
  EXPECT_EQ(platform.Calls(fakes::DxeService::NewPackageList), 0u);
  EXPECT_EQ(platform.Calls(fakes::DxeService::AllocatePool), 0u);
}

TEST_F(PackageListTest, ArraysWithoutAPackageAddNothing) {
  Construct();
  // A length of 4 covers only the length field itself, which leaves 4 - 4 = 0 package bytes.
  const uint8_t lengthOnly[4] = {4, 0, 0, 0};
  EXPECT_EQ(PackageListRegister(&DriverIdGuid, platform.ImageHandle(), lengthOnly, nullptr), nullptr);
  EXPECT_EQ(platform.Calls(fakes::DxeService::NewPackageList), 0u);
  // Such an array must neither end the list early nor add to the size: the forms between the two
  // are still registered, and the block asked for is exactly 198 bytes.
  EFI_HII_HANDLE handle = PackageListRegister(&DriverIdGuid, platform.ImageHandle(), lengthOnly,
                                              &DisplayPrefsForms, lengthOnly, nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(platform.Hii().Export(handle).size(), 20u + 174 + 4);
  EXPECT_EQ(platform.poolRequests.back(), 20u + 174 + 4);
  PackageListUnregister(handle);
}

// Sets a non-null handle and still fails, so a caller that looked at the handle instead of the
// status would return a bogus one.
EFI_STATUS EFIAPI RefusingNewPackageList(const EFI_HII_DATABASE_PROTOCOL *,
                                         const EFI_HII_PACKAGE_LIST_HEADER *, EFI_HANDLE,
                                         EFI_HII_HANDLE *handle) {
  *handle = reinterpret_cast<EFI_HII_HANDLE>(0xDEC0);
  return EFI_OUT_OF_RESOURCES;
}

TEST_F(PackageListTest, RefusedOrUnallocatedRegistrationGivesNullAndFreesTheBlock) {
  Construct();
  platform.FailNth(fakes::DxeService::NewPackageList, 1, EFI_INVALID_PARAMETER);
  EXPECT_EQ(PackageListRegister(&DriverIdGuid, nullptr, &DisplayPrefsForms, nullptr), nullptr);
  platform.FailNth(fakes::DxeService::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PackageListRegister(&DriverIdGuid, nullptr, &DisplayPrefsForms, nullptr), nullptr);
  // Only the first attempt reached the database; the second stopped at the failed allocation.
  EXPECT_EQ(platform.Calls(fakes::DxeService::NewPackageList), 1u);

  // A database that writes its out argument even when it refuses the list.
  platform.Hii().database.NewPackageList = RefusingNewPackageList;
  EXPECT_EQ(PackageListRegister(&DriverIdGuid, nullptr, &DisplayPrefsForms, nullptr), nullptr);
}

}  // namespace
