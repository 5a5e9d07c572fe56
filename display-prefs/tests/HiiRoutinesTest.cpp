// Languages, strings in every language, and inserting opcodes at a label.
#include <unistd.h>

#include <cstring>

#include "DriverFixture.h"
#include "display-prefs/FormPackages.h"
#include "display-prefs/FormUpdate.h"
#include "display-prefs/HiiStrings.h"
#include "display-prefs/PackageList.h"

namespace {

using fakes::DxeService;

// Registers the driver's own strings and forms under one handle without starting the driver, so
// the tests call the string and label routines directly and the service counts are their own.
class HiiRoutinesTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // The service pointers must be in place before PackageListRegister can use them; TearDown goes
    // the other way round and gives up the list before the base fixture finishes.
    Construct();
    hii = PackageListRegister(&DriverIdGuid, platform.ImageHandle(), &DisplayPrefsStrings,
                              &DisplayPrefsForms, nullptr);
    ASSERT_NE(hii, nullptr);
  }
  void TearDown() override {
    PackageListUnregister(hii);
    DriverTest::TearDown();
  }
  // A start handle: label 1, then the given opcodes.
  OpCodeHandle *Start(std::initializer_list<EFI_STRING_ID> texts) {
    // The first opcode names the label to look for, and what follows it is inserted. The label
    // takes 21 bytes and an option 10. Text ID and value are the same number. The caller frees the
    // handle.
    OpCodeHandle *h = OpCodeHandleNew();
    EmitGuidLabel(h, 1);
    for (EFI_STRING_ID t : texts) EmitOneOfOption(h, t, t);
    return h;
  }
  // Registers a package list built byte by byte in the test.
  EFI_STATUS Register(const std::vector<uint8_t> &bytes, EFI_HII_HANDLE *handle) {
    return platform.Hii().DoNewPackageList(
        reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(bytes.data()), nullptr, handle);
  }
  EFI_HII_HANDLE hii = nullptr;
};

// Closes a package list built in the test: the end package, then the total
// length in the list header.
void EndPackageList(std::vector<uint8_t> &list) {
  // A package header is a 24-bit length and a type, so the end package is length 4 with no body.
  // It counts in the total, which sits behind the 16-byte GUID.
  list.insert(list.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  uint32_t total = (uint32_t)list.size();
  memcpy(list.data() + 16, &total, 4);
}

TEST_F(HiiRoutinesTest, SupportedLanguagesAreThoseOfTheStringPackages) {
  platform.Hii().AddLanguage(hii, "fr-FR");
  CHAR8 *languages = SupportedLanguagesGet(hii);
  ASSERT_NE(languages, nullptr);
  EXPECT_STREQ(languages, "en-US;fr-FR");
  PoolFree(languages);
  // The first GetLanguages call asks for the size and the second reads the list, so this is a
  // failure after the buffer was allocated, and the next is one before.
  platform.FailNth(DxeService::GetLanguages, 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(SupportedLanguagesGet(hii), nullptr);
  platform.FailNth(DxeService::GetLanguages, 1, EFI_NOT_FOUND);
  EXPECT_EQ(SupportedLanguagesGet(hii), nullptr);
  // Only EFI_BUFFER_TOO_SMALL from the size query leads on to the read.
  for (EFI_STATUS status : {EFI_SUCCESS, EFI_WARN_BUFFER_TOO_SMALL}) {
    SCOPED_TRACE(status);
    const unsigned calls = platform.Calls(DxeService::GetLanguages);
    const unsigned allocations = platform.Calls(DxeService::AllocatePool);
    // A size query that reports success or a mere warning gives no usable size, so the routine
    // must stop there: one call and no allocation.
    platform.FailNth(DxeService::GetLanguages, 1, status);
    EXPECT_EQ(SupportedLanguagesGet(hii), nullptr);
    EXPECT_EQ(platform.Calls(DxeService::GetLanguages), calls + 1);
    EXPECT_EQ(platform.Calls(DxeService::AllocatePool), allocations);
  }
}

TEST_F(HiiRoutinesTest, NewStringForTheFirstLanguageSetStringForTheOthersButXUefi) {
  platform.Hii().AddLanguage(hii, "x-UEFI-ns");
  platform.Hii().AddLanguage(hii, "fr-FR");
  EFI_STRING_ID id = StringAddAllLanguages(hii, u"1024x768");
  // The registered strings end at 10, so the new one is 11. NewString creates it for en-US, and
  // SetString stores the text for fr-FR under that same ID; the keyword language gets neither.
  EXPECT_EQ(id, 11);
  EXPECT_EQ(platform.Calls(DxeService::NewString), 1u);
  EXPECT_EQ(platform.Calls(DxeService::SetString), 1u);
  EXPECT_EQ(platform.Hii().String(hii, id, "en-US"), u"1024x768");
  EXPECT_EQ(platform.Hii().String(hii, id, "fr-FR"), u"1024x768");
  EXPECT_EQ(platform.Hii().String(hii, id, "x-UEFI-ns"), std::nullopt);
}

TEST_F(HiiRoutinesTest, OnlyLanguagesWhoseFirstSixCharactersAreXUefiAreSkipped) {
  // Values on both sides of the rule: one character short, a wrong sixth character, a different
  // case, the exact prefix, and the prefix with a tail.
  for (const char *language : {"x-UEF", "x-UEFJ", "X-UEFI", "x-UEFI", "x-UEFIz"}) {
    platform.Hii().AddLanguage(hii, language);
  }
  EFI_STRING_ID id = StringAddAllLanguages(hii, u"800x600");
  ASSERT_NE(id, 0);
  for (const char *language : {"en-US", "x-UEF", "x-UEFJ", "X-UEFI"}) {
    EXPECT_EQ(platform.Hii().String(hii, id, language), u"800x600") << language;
  }
  for (const char *language : {"x-UEFI", "x-UEFIz"}) {
    EXPECT_EQ(platform.Hii().String(hii, id, language), std::nullopt) << language;
  }
}

TEST_F(HiiRoutinesTest, ALanguageOfExactlyTheStringLimitIsAccepted) {
  const std::string longest(1000000, 'q');
  platform.Hii().AddLanguage(hii, longest);
  EFI_STRING_ID id = StringAddAllLanguages(hii, u"800x600");
  ASSERT_NE(id, 0);
  EXPECT_EQ(platform.Hii().String(hii, id, longest), u"800x600");
  EXPECT_EQ(Console(), "") << "one more character is the assertion of the assertions test";
}

TEST_F(HiiRoutinesTest, NoStringWhenEveryLanguageIsXUefiOrAStringCallFails) {
  EFI_HII_HANDLE keywordsOnly = nullptr;
  {
    // A package list whose only language is a keyword namespace.
    fakes::FakeDxeHii::PackageList *list = platform.Hii().Find(hii);
    std::vector<uint8_t> bytes = platform.Hii().Export(hii);
    (void)list;
    // The exported list is registered again as a second copy, whose string packages are then
    // renamed inside the fake, leaving the fixture's own list with en-US.
    ASSERT_EQ(Register(bytes, &keywordsOnly), EFI_SUCCESS);
    auto &packages = platform.Hii().Find(keywordsOnly)->packages;
    for (auto &p : packages) {
      if (p.type == EFI_HII_PACKAGE_STRINGS) p.text.language = "x-UEFI";
    }
  }
  EXPECT_EQ(StringAddAllLanguages(keywordsOnly, u"640x480"), 0);
  EXPECT_EQ(platform.Calls(DxeService::NewString), 0u);
  platform.Hii().DoRemovePackageList(keywordsOnly);

  platform.FailNth(DxeService::NewString, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(StringAddAllLanguages(hii, u"640x480"), 0);
  platform.Hii().AddLanguage(hii, "fr-FR");
  platform.FailNth(DxeService::SetString, 1, EFI_NOT_FOUND);
  // NewString for en-US has succeeded when SetString for fr-FR fails. The result is 0, but the
  // en-US text is not taken back; it holds ID 11, since the failed call before used none up.
  EXPECT_EQ(StringAddAllLanguages(hii, u"640x480"), 0);
  EXPECT_EQ(platform.Hii().String(hii, 11, "en-US"), u"640x480") << "earlier languages stay";
  // A failure ends the walk: a later language that would succeed is not tried.
  platform.Hii().AddLanguage(hii, "de-DE");
  const unsigned setStrings = platform.Calls(DxeService::SetString);
  platform.FailNth(DxeService::SetString, 1, EFI_NOT_FOUND);
  EXPECT_EQ(StringAddAllLanguages(hii, u"800x600"), 0) << "fr-FR failed, de-DE would not";
  EXPECT_EQ(platform.Calls(DxeService::SetString), setStrings + 1);
  platform.FailNth(DxeService::GetLanguages, 1, EFI_NOT_FOUND);
  EXPECT_EQ(StringAddAllLanguages(hii, u"640x480"), 0);
}

TEST_F(HiiRoutinesTest, InsertedOpcodesFollowTheLabelAndASecondBatchGoesBeforeTheFirst) {
  OpCodeHandle *first = Start({21, 22});
  OpCodeHandle *second = Start({23});
  ASSERT_EQ(FormInsertAtLabel(hii, &PlatformConfigGuid, 1, first), EFI_SUCCESS);
  ASSERT_EQ(FormInsertAtLabel(hii, &PlatformConfigGuid, 1, second), EFI_SUCCESS);
  std::vector<uint8_t> forms = platform.Hii().FormsPackage(hii);
  // Three options of 10 bytes take the package from 174 to 204, and the 24-bit length in its
  // header, low byte first, has to agree.
  ASSERT_EQ(forms.size(), 174u + 30);
  EXPECT_EQ(forms[0] | forms[1] << 8 | forms[2] << 16, 204);
  fakes::IfrParse ifr = fakes::ParseIfr(forms);
  ASSERT_TRUE(ifr.ok);
  EXPECT_TRUE(ifr.balanced);
  ASSERT_EQ(ifr.opcodes.size(), 17u);
  EXPECT_EQ(ifr.opcodes[7].opcode, EFI_IFR_GUID_OP) << "the label stays";
  EXPECT_EQ(forms[ifr.opcodes[8].offset + 2], 23);
  EXPECT_EQ(forms[ifr.opcodes[9].offset + 2], 21);
  EXPECT_EQ(forms[ifr.opcodes[10].offset + 2], 22);
  EXPECT_EQ(ifr.opcodes[11].opcode, EFI_IFR_ACTION_OP);
  OpCodeHandleFree(first);
  OpCodeHandleFree(second);
}

TEST_F(HiiRoutinesTest, NoMatchingFormSetFormOrLabelIsNotFoundAndChangesNothing) {
  std::vector<uint8_t> before = platform.Hii().Export(hii);
  OpCodeHandle *start = Start({21});
  EXPECT_EQ(FormInsertAtLabel(hii, &PlatformConfigGuid, 2, start), EFI_NOT_FOUND);
  EXPECT_EQ(FormInsertAtLabel(hii, &DriverIdGuid, 1, start), EFI_NOT_FOUND);
  // Form set and form match here, so the label number alone decides.
  OpCodeHandle *otherLabel = OpCodeHandleNew();
  EmitGuidLabel(otherLabel, 2);
  EmitEnd(otherLabel);
  EXPECT_EQ(FormInsertAtLabel(hii, &PlatformConfigGuid, 1, otherLabel), EFI_NOT_FOUND);
  // No update call at all shows that the routine gives up before handing the database a list,
  // rather than writing back an unchanged one.
  EXPECT_EQ(platform.Calls(DxeService::UpdatePackageList), 0u);
  EXPECT_EQ(platform.Hii().Export(hii), before);
  OpCodeHandleFree(start);
  OpCodeHandleFree(otherLabel);
}

TEST_F(HiiRoutinesTest, FormAndLabelNumbersAreComparedInBothBytes) {
  std::vector<uint8_t> before = platform.Hii().Export(hii);
  OpCodeHandle *start = Start({21});
  // 0x0101 has the same low byte as form 1, so a comparison of one byte would take it for a match;
  // label 0x0101 below does the same for the label.
  EXPECT_EQ(FormInsertAtLabel(hii, &PlatformConfigGuid, 0x0101, start), EFI_NOT_FOUND);
  EFI_GUID nearly = PlatformConfigGuid;
  nearly.Data4[7] ^= 1;
  EXPECT_EQ(FormInsertAtLabel(hii, &nearly, 1, start), EFI_NOT_FOUND);
  OpCodeHandle *label257 = OpCodeHandleNew();
  EmitGuidLabel(label257, 0x0101);
  EmitEnd(label257);
  EXPECT_EQ(FormInsertAtLabel(hii, &PlatformConfigGuid, 1, label257), EFI_NOT_FOUND)
      << "the label's last byte differs";
  EXPECT_EQ(platform.Hii().Export(hii), before);
  OpCodeHandleFree(start);
  OpCodeHandleFree(label257);
}

// A forms package of form set, form and label only, its length as given: the
// label ends on the package's last byte, or runs one byte past it. With a
// filler, a 256-byte package follows, whose first byte (0) is what the label's
// last byte would be.
std::vector<uint8_t> LabelLastList(uint32_t packageLength, bool filler = false) {
  // Four header bytes, a form set of 23, a form of 6 and a label of 21 add up to 54. The top bit
  // of an opcode's second byte opens a scope, the rest is its length.
  std::vector<uint8_t> package = {0, 0, 0, EFI_HII_PACKAGE_FORMS, EFI_IFR_FORM_SET_OP, 0x80 | 23};
  const auto *guid = reinterpret_cast<const uint8_t *>(&PlatformConfigGuid);
  package.insert(package.end(), guid, guid + 16);
  package.insert(package.end(), {2, 0, 3, 0, 0, EFI_IFR_FORM_OP, 0x86, 1, 0, 4, 0, 0x5F, 0x15});
  const auto *label = reinterpret_cast<const uint8_t *>(&LabelExtensionGuid);
  package.insert(package.end(), label, label + 16);
  package.insert(package.end(), {0, 1, 0});
  EXPECT_EQ(package.size(), 54u);
  package.resize(packageLength);
  package[0] = (uint8_t)packageLength;
  std::vector<uint8_t> list(20);
  memcpy(list.data(), &DriverIdGuid, 16);
  list.insert(list.end(), package.begin(), package.end());
  if (filler) {
    std::vector<uint8_t> guidPackage(256, 0);
    guidPackage[1] = 1;  // length 0x000100
    guidPackage[3] = EFI_HII_PACKAGE_TYPE_GUID;
    list.insert(list.end(), guidPackage.begin(), guidPackage.end());
  }
  EndPackageList(list);
  return list;
}

TEST_F(HiiRoutinesTest, AnOpcodeMayEndOnThePackagesLastByteButNotOnePast) {
  // At 53 the missing label byte is 0, and so is the byte that follows in the list. A scan that
  // read on would find label 1 complete, so the package's end has to stop it.
  for (uint32_t length : {54u, 53u}) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> bytes = LabelLastList(length, true);
    EFI_HII_HANDLE crafted = nullptr;
    ASSERT_EQ(Register(bytes, &crafted), EFI_SUCCESS);
    OpCodeHandle *start = Start({21});
    EXPECT_EQ(FormInsertAtLabel(crafted, &PlatformConfigGuid, 1, start),
              length == 54 ? EFI_SUCCESS : EFI_NOT_FOUND);
    std::vector<uint8_t> forms = platform.Hii().FormsPackage(crafted);
    ASSERT_EQ(forms.size(), length == 54 ? 64u : 53u);
    if (length == 54) {
      EXPECT_EQ(forms[54], EFI_IFR_ONE_OF_OPTION_OP) << "after the label";
      EXPECT_EQ(forms[0], 64);
    }
    OpCodeHandleFree(start);
    platform.Hii().DoRemovePackageList(crafted);
  }
}

// A form map names its form in the same two bytes as a form does.
TEST_F(HiiRoutinesTest, AFormMapOpcodeNamesItsFormAsAFormDoes) {
  for (UINT8 opcode : {(UINT8)EFI_IFR_FORM_OP, (UINT8)EFI_IFR_FORM_MAP_OP}) {
    for (EFI_FORM_ID form : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "opcode " << (int)opcode << " form " << form);
      std::vector<uint8_t> bytes = LabelLastList(54);
      // Past the list header (20), the package header (4) and the form set (23) lies the form's
      // opcode byte, at 47. The rest is unchanged, so form ID 1 stays where it was.
      bytes[20 + 4 + 23] = opcode;
      EFI_HII_HANDLE crafted = nullptr;
      ASSERT_EQ(Register(bytes, &crafted), EFI_SUCCESS);
      OpCodeHandle *start = Start({21});
      EXPECT_EQ(FormInsertAtLabel(crafted, &PlatformConfigGuid, form, start),
                form == 1 ? EFI_SUCCESS : EFI_NOT_FOUND);
      EXPECT_EQ(platform.Hii().FormsPackage(crafted).size(), form == 1 ? 64u : 54u);
      OpCodeHandleFree(start);
      platform.Hii().DoRemovePackageList(crafted);
    }
  }
}

// Only a forms package is scanned, and only the first that holds the label is
// changed: the updated list has room for one insertion.
TEST_F(HiiRoutinesTest, OnlyTheFirstFormsPackageWithTheLabelIsChanged) {
  const std::vector<uint8_t> single = LabelLastList(54);
  const std::vector<uint8_t> forms(single.begin() + 20, single.begin() + 20 + 54);
  std::vector<uint8_t> lookalike = forms;
  lookalike[3] = EFI_HII_PACKAGE_TYPE_GUID;  // the same bytes in a GUID package
  std::vector<uint8_t> list(single.begin(), single.begin() + 20);
  // The GUID package comes first, so a scan that ignored package types would change it instead of
  // the first forms package.
  const std::vector<uint8_t> *parts[] = {&lookalike, &forms, &forms};
  for (const std::vector<uint8_t> *p : parts) {
    list.insert(list.end(), p->begin(), p->end());
  }
  EndPackageList(list);
  uint32_t total = (uint32_t)list.size();
  EFI_HII_HANDLE crafted = nullptr;
  ASSERT_EQ(Register(list, &crafted), EFI_SUCCESS);
  OpCodeHandle *start = Start({21});
  ASSERT_EQ(FormInsertAtLabel(crafted, &PlatformConfigGuid, 1, start), EFI_SUCCESS);
  std::vector<uint8_t> expected = list;
  // The insertion point is 128: list header, GUID package and first forms package, whose label is
  // its last opcode. Bytes 21 to 30 of the start handle are the option without the label.
  expected.insert(expected.begin() + 20 + 54 + 54, start->Bytes + 21, start->Bytes + 31);
  expected[20 + 54] = 64;
  total += 10;
  memcpy(expected.data() + 16, &total, 4);
  EXPECT_EQ(platform.Hii().Export(crafted), expected)
      << "GUID package and second forms package unchanged";
  OpCodeHandleFree(start);
  platform.Hii().DoRemovePackageList(crafted);
}

// Each form set opcode decides anew: a label in a later form set of another
// GUID is not in ours, even where its form has our form ID.
TEST_F(HiiRoutinesTest, ALaterFormSetOfAnotherGuidEndsOurs) {
  const std::vector<uint8_t> single = LabelLastList(54);
  std::vector<uint8_t> ours(single.begin() + 20, single.begin() + 20 + 54);
  // The 33 bytes kept are package header, form set and form; the two end opcodes then close the
  // form and the form set, so the next form set starts at top level.
  ours.resize(4 + 23 + 6);  // form set and form, no label
  ours.insert(ours.end(), {EFI_IFR_END_OP, 2, EFI_IFR_END_OP, 2});
  std::vector<uint8_t> theirs(single.begin() + 20 + 4, single.begin() + 20 + 54);
  theirs[2] ^= 1;  // the first GUID byte
  std::vector<uint8_t> package = ours;
  package.insert(package.end(), theirs.begin(), theirs.end());
  package[0] = (uint8_t)package.size();
  std::vector<uint8_t> list(single.begin(), single.begin() + 20);
  list.insert(list.end(), package.begin(), package.end());
  EndPackageList(list);
  EFI_HII_HANDLE crafted = nullptr;
  ASSERT_EQ(Register(list, &crafted), EFI_SUCCESS);
  OpCodeHandle *start = Start({21});
  EXPECT_EQ(FormInsertAtLabel(crafted, &PlatformConfigGuid, 1, start), EFI_NOT_FOUND);
  EFI_GUID theirGuid = PlatformConfigGuid;
  // The same bit flipped as in the package, so this GUID names the later form set. Finding the
  // label there proves the first result came from the GUID and not from a broken list.
  reinterpret_cast<uint8_t *>(&theirGuid)[0] ^= 1;
  EXPECT_EQ(FormInsertAtLabel(crafted, &theirGuid, 1, start), EFI_SUCCESS);
  EXPECT_EQ(platform.Hii().FormsPackage(crafted).size(), package.size() + 10);
  OpCodeHandleFree(start);
  platform.Hii().DoRemovePackageList(crafted);
}

TEST_F(HiiRoutinesTest, AZeroLengthOpcodeEndsTheScanInsteadOfSpinning) {
  std::vector<uint8_t> bytes = LabelLastList(54);
  // With length 0 the scan would stay on this opcode, so it has to end there, before the label
  // behind it.
  bytes[20 + 4 + 23 + 1] = 0x80;  // the form opcode: scope bit, length 0
  EFI_HII_HANDLE crafted = nullptr;
  ASSERT_EQ(Register(bytes, &crafted), EFI_SUCCESS);
  OpCodeHandle *start = Start({21});
  // In a child process, so that a scan that spins ends in SIGALRM with a
  // message instead of holding every later test.
  EXPECT_EXIT(
      {
        alarm(10);
        _exit(FormInsertAtLabel(crafted, &PlatformConfigGuid, 1, start) == EFI_NOT_FOUND ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  OpCodeHandleFree(start);
  platform.Hii().DoRemovePackageList(crafted);
}

// An HII database whose export is the list below, whatever it was asked.
std::vector<uint8_t> gExported;
// Follows the two-step protocol: a buffer too small gets the needed size and EFI_BUFFER_TOO_SMALL,
// a large enough one the bytes. The list is a global because a plain function in the protocol
// table has no state of its own.
EFI_STATUS EFIAPI ExportGiven(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE, UINTN *size,
                              EFI_HII_PACKAGE_LIST_HEADER *buffer) {
  if (*size < gExported.size()) {
    *size = gExported.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  memcpy(buffer, gExported.data(), gExported.size());
  *size = gExported.size();
  return EFI_SUCCESS;
}

TEST_F(HiiRoutinesTest, ExportedLengthsAreBoundedByTheBytesExported) {
  struct Case {
    const char *what;
    int listLength;     // change to the list header's length
    int packageLength;  // change to the forms package's length
    EFI_STATUS expected;
  };
  // The list is 78 bytes: 20, 54 and an end package of 4. The package starts at 20, so a length of
  // 58 reaches 78 exactly and 59 is one past it. A list length that claims more is cut to what was
  // exported.
  const Case cases[] = {
      {"as exported", 0, 0, EFI_SUCCESS},
      {"list claims a byte more than exported", +1, 0, EFI_SUCCESS},
      {"list claims a package header more than exported", +4, 0, EFI_SUCCESS},
      // Found and handed to the database, which refuses a list that lost its end package.
      {"package ends on the list's last byte", 0, +4, EFI_INVALID_PARAMETER},
      {"package runs a byte past the list", 0, +5, EFI_NOT_FOUND},
  };
  // Kept so that the fake's own export goes back into the table at the end, and later calls see
  // the registered list again.
  auto saved = platform.Hii().database.ExportPackageLists;
  platform.Hii().database.ExportPackageLists = ExportGiven;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gExported = LabelLastList(54);
    uint32_t total = (uint32_t)gExported.size() + c.listLength;
    memcpy(gExported.data() + 16, &total, 4);
    gExported[20] = (uint8_t)(54 + c.packageLength);
    OpCodeHandle *start = Start({21});
    size_t live = platform.LivePoolBlocks();
    unsigned updates = platform.Calls(DxeService::UpdatePackageList);
    EXPECT_EQ(FormInsertAtLabel(hii, &PlatformConfigGuid, 1, start), c.expected);
    // The count tells who refused: a label not found stays away from the database, while
    // EFI_INVALID_PARAMETER comes back from it.
    EXPECT_EQ(platform.Calls(DxeService::UpdatePackageList) - updates,
              c.expected == EFI_NOT_FOUND ? 0u : 1u);
    EXPECT_EQ(platform.LivePoolBlocks(), live);
    OpCodeHandleFree(start);
  }
  // An export shorter than the list header holds no package at all.
  gExported = LabelLastList(54);
  gExported.resize(19);
  OpCodeHandle *start = Start({21});
  EXPECT_EQ(FormInsertAtLabel(hii, &PlatformConfigGuid, 1, start), EFI_NOT_FOUND);
  OpCodeHandleFree(start);
  platform.Hii().database.ExportPackageLists = saved;
}

TEST_F(HiiRoutinesTest, DatabaseAndAllocationFailuresPassThrough) {
  OpCodeHandle *start = Start({21});
  struct Case {
    DxeService service;
    unsigned nth;
    EFI_STATUS injected, expected;
  };
  // The first export call asks for the size and the second reads; the three allocations and the
  // update follow the same rule, that the injected status comes out unchanged and no block is
  // left.
  const Case cases[] = {
      {DxeService::ExportPackageLists, 1, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {DxeService::ExportPackageLists, 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {DxeService::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {DxeService::AllocatePool, 2, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {DxeService::AllocatePool, 3, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {DxeService::UpdatePackageList, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << fakes::ServiceName(c.service) << " #" << c.nth);
    size_t live = platform.LivePoolBlocks();
    platform.FailNth(c.service, c.nth, c.injected);
    EXPECT_EQ(FormInsertAtLabel(hii, &PlatformConfigGuid, 1, start), c.expected);
    EXPECT_EQ(platform.LivePoolBlocks(), live);
    platform.ClearFaults();
  }
  // Still the original length: none of the failed attempts reached the stored forms.
  EXPECT_EQ(platform.Hii().FormsPackage(hii).size(), 174u);
  OpCodeHandleFree(start);
}

TEST_F(HiiRoutinesTest, UnregisterOfARefusedHandleIsAStatusAssertion) {
  platform.FailNth(DxeService::RemovePackageList, 1, EFI_NOT_FOUND);
  // The assertion halts by throwing. The injected fault is used up by this call and the list is
  // still registered, so TearDown can unregister the same handle.
  EXPECT_THROW(PackageListUnregister(hii), fakes::Halted);
  EXPECT_NE(Console().find("ASSERT_EFI_ERROR (Status = Not Found)"), std::string::npos);
  EXPECT_NE(Console().find("!(((INTN)(RETURN_STATUS)(Status)) < 0)"), std::string::npos);
}

}  // namespace
