// Languages, strings in every language, and inserting opcodes at a label.
#include <cstring>

#include "DriverFixture.h"
#include "display-prefs/FormPackages.h"
#include "display-prefs/FormUpdate.h"
#include "display-prefs/HiiStrings.h"
#include "display-prefs/PackageList.h"

namespace {

using testbed::DxeService;

class HiiRoutinesTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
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
    OpCodeHandle *h = OpCodeHandleNew();
    EmitGuidLabel(h, 1);
    for (EFI_STRING_ID t : texts) EmitOneOfOption(h, t, t);
    return h;
  }
  EFI_HII_HANDLE hii = nullptr;
};

TEST_F(HiiRoutinesTest, SupportedLanguagesAreThoseOfTheStringPackages) {
  platform.Hii().AddLanguage(hii, "fr-FR");
  CHAR8 *languages = SupportedLanguagesGet(hii);
  ASSERT_NE(languages, nullptr);
  EXPECT_STREQ(languages, "en-US;fr-FR");
  PoolFree(languages);
  platform.FailNth(DxeService::GetLanguages, 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(SupportedLanguagesGet(hii), nullptr);
  platform.FailNth(DxeService::GetLanguages, 1, EFI_NOT_FOUND);
  EXPECT_EQ(SupportedLanguagesGet(hii), nullptr);
}

TEST_F(HiiRoutinesTest, NewStringForTheFirstLanguageSetStringForTheOthersButXUefi) {
  platform.Hii().AddLanguage(hii, "x-UEFI-ns");
  platform.Hii().AddLanguage(hii, "fr-FR");
  EFI_STRING_ID id = StringAddAllLanguages(hii, u"1024x768");
  EXPECT_EQ(id, 11);
  EXPECT_EQ(platform.Calls(DxeService::NewString), 1u);
  EXPECT_EQ(platform.Calls(DxeService::SetString), 1u);
  EXPECT_EQ(platform.Hii().String(hii, id, "en-US"), u"1024x768");
  EXPECT_EQ(platform.Hii().String(hii, id, "fr-FR"), u"1024x768");
  EXPECT_EQ(platform.Hii().String(hii, id, "x-UEFI-ns"), std::nullopt);
}

TEST_F(HiiRoutinesTest, NoStringWhenEveryLanguageIsXUefiOrAStringCallFails) {
  EFI_HII_HANDLE keywordsOnly = nullptr;
  {
    // A package list whose only language is a keyword namespace.
    testbed::FakeDxeHii::PackageList *list = platform.Hii().Find(hii);
    std::vector<uint8_t> bytes = platform.Hii().Export(hii);
    (void)list;
    ASSERT_EQ(platform.Hii().DoNewPackageList(
                  reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(bytes.data()), nullptr,
                  &keywordsOnly),
              EFI_SUCCESS);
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
  EXPECT_EQ(StringAddAllLanguages(hii, u"640x480"), 0);
  EXPECT_EQ(platform.Hii().String(hii, 11, "en-US"), u"640x480") << "earlier languages stay";
  platform.FailNth(DxeService::GetLanguages, 1, EFI_NOT_FOUND);
  EXPECT_EQ(StringAddAllLanguages(hii, u"640x480"), 0);
}

TEST_F(HiiRoutinesTest, InsertedOpcodesFollowTheLabelAndASecondBatchGoesBeforeTheFirst) {
  OpCodeHandle *first = Start({21, 22});
  OpCodeHandle *second = Start({23});
  ASSERT_EQ(FormInsertAtLabel(hii, &PlatformConfigGuid, 1, first), EFI_SUCCESS);
  ASSERT_EQ(FormInsertAtLabel(hii, &PlatformConfigGuid, 1, second), EFI_SUCCESS);
  std::vector<uint8_t> forms = platform.Hii().FormsPackage(hii);
  ASSERT_EQ(forms.size(), 174u + 30);
  EXPECT_EQ(forms[0] | forms[1] << 8 | forms[2] << 16, 204);
  testbed::IfrParse ifr = testbed::ParseIfr(forms);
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
  OpCodeHandle *otherLabel = OpCodeHandleNew();
  EmitGuidLabel(otherLabel, 2);
  EmitEnd(otherLabel);
  EXPECT_EQ(FormInsertAtLabel(hii, &PlatformConfigGuid, 1, otherLabel), EFI_NOT_FOUND);
  EXPECT_EQ(platform.Calls(DxeService::UpdatePackageList), 0u);
  EXPECT_EQ(platform.Hii().Export(hii), before);
  OpCodeHandleFree(start);
  OpCodeHandleFree(otherLabel);
}

TEST_F(HiiRoutinesTest, DatabaseAndAllocationFailuresPassThrough) {
  OpCodeHandle *start = Start({21});
  struct Case {
    DxeService service;
    unsigned nth;
    EFI_STATUS injected, expected;
  };
  const Case cases[] = {
      {DxeService::ExportPackageLists, 1, EFI_NOT_FOUND, EFI_NOT_FOUND},
      {DxeService::ExportPackageLists, 2, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
      {DxeService::AllocatePool, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {DxeService::AllocatePool, 2, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {DxeService::AllocatePool, 3, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
      {DxeService::UpdatePackageList, 1, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (int)c.service << " #" << c.nth);
    size_t live = platform.LivePoolBlocks();
    platform.FailNth(c.service, c.nth, c.injected);
    EXPECT_EQ(FormInsertAtLabel(hii, &PlatformConfigGuid, 1, start), c.expected);
    EXPECT_EQ(platform.LivePoolBlocks(), live);
    platform.ClearFaults();
  }
  EXPECT_EQ(platform.Hii().FormsPackage(hii).size(), 174u);
  OpCodeHandleFree(start);
}

TEST_F(HiiRoutinesTest, UnregisterOfARefusedHandleIsAStatusAssertion) {
  platform.FailNth(DxeService::RemovePackageList, 1, EFI_NOT_FOUND);
  EXPECT_THROW(PackageListUnregister(hii), testbed::Halted);
  EXPECT_NE(Console().find("ASSERT_EFI_ERROR (Status = Not Found)"), std::string::npos);
  EXPECT_NE(Console().find("!(((INTN)(RETURN_STATUS)(Status)) < 0)"), std::string::npos);
}

}  // namespace
