// The form state, ExtractConfig, RouteConfig and Callback, called as the
// browser calls them.
#include "DriverFixture.h"
#include "display-prefs/ConfigAccess.h"
#include "display-prefs/FormState.h"

namespace {

using fakes::DxeService;

class ConfigAccessTest : public DriverTest {
 protected:
  // The assertion is fatal, so a test body does not run on a driver that failed to start. The
  // graphics device is left to each test, because several need an empty mode list.
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(Start(), EFI_SUCCESS);
  }
  void WithModes(const Modes &modes) { platform.AddGraphicsDevice(modes); }
  // Builds the routing header by hand, independently of the driver: the form set's GUID, the
  // varstore's name and the driver's device path. The path has 24 bytes: a vendor node of 20,
  // whose GUID starts at byte 4, and an end node of 4.
  std::u16string Header() const {
    std::vector<uint8_t> path(24);
    // Type 1 and subtype 4 make a hardware vendor node. Its length is a little-endian 16-bit
    // number, 0x0014, which is the 4-byte node header plus the 16-byte GUID.
    const uint8_t vendor[] = {0x01, 0x04, 0x14, 0x00};
    std::copy(vendor, vendor + 4, path.begin());
    memcpy(path.data() + 4, &DriverIdGuid, 16);
    const uint8_t end[] = {0x7F, 0xFF, 0x04, 0x00};
    std::copy(end, end + 4, path.begin() + 20);
    return fakes::ConfigHeader(PlatformConfigGuid, u"MainFormState", path);
  }
  // The configuration a browser submits for one choice: offset 32 and width 4 address the mode
  // index. The index is laid out in little-endian order, as it lies in the block, and ValueText
  // writes it as one number, so index 2 gives 00000002.
  std::u16string Choice(uint32_t index) const {
    uint8_t value[4] = {(uint8_t)index, (uint8_t)(index >> 8), (uint8_t)(index >> 16),
                        (uint8_t)(index >> 24)};
    return Header() + fakes::RequestElement(32, 4) + u"&VALUE=" + fakes::ValueText(value, 4);
  }
  std::u16string Text(const CHAR16 *text) const { return text; }
};

TEST_F(ConfigAccessTest, FormStateFromTheStoredRecordAndTheModeList) {
  WithModes({{640, 480}, {800, 600}, {1024, 768}, {800, 600}});
  struct Case {
    const char *what;
    std::optional<std::vector<uint8_t>> stored;
    std::u16string text;
    uint32_t index;
  };
  const Case cases[] = {
      {"no variable", std::nullopt, u"Unset", 0},
      {"third mode", Bytes32({1024, 768}), u"1024x768", 2},
      {"listed twice: the lower index", Bytes32({800, 600}), u"800x600", 1},
      {"not listed", Bytes32({1920, 1080}), u"1920x1080", 0},
      {"zeros from the OS", Bytes32({0, 0}), u"0x0", 0},
      {"short record", std::vector<uint8_t>{0x00, 0x04, 0x00, 0x00}, u"Unset", 0},
      {"ten digits each", Bytes32({4000000000u, 4000000000u}), u"4000000000x4000", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Stored data stays from one case to the next, so the case without a variable has to come
    // first. The 4-byte record reads as "Unset" because ReadStoredConfig reports a resolution only
    // from 8 bytes on.
    if (c.stored) StoreConfig(*c.stored);
    MainFormState state;
    // The state starts as garbage, so a byte that FillFormState does not write shows up in the
    // comparisons below.
    memset(&state, 0xCC, sizeof state);
    ASSERT_EQ(FillFormState(&state), EFI_SUCCESS);
    EXPECT_EQ(Text(state.CurrentText), c.text);
    EXPECT_EQ(state.NextModeIndex, c.index);
    // The tail matters because ExtractConfig hands out all 32 bytes of the text field, not just
    // those up to the terminator.
    for (size_t i = c.text.size(); i < RESOLUTION_TEXT_CHARS; i++) {
      EXPECT_EQ(state.CurrentText[i], 0) << "zero after the text, at " << i;
    }
  }
}

// The search compares both numbers and reaches the last entry; the text fits
// 15 characters exactly and is cut at the 16th.
TEST_F(ConfigAccessTest, FormStateAtTheEdgesOfTheListAndOfTheText) {
  // The first two entries are decoys: one matches 1024x768 in width alone, the other in height
  // alone. A search that compared a single number would stop at index 0 or 1 and not reach 2.
  WithModes({{1024, 600}, {800, 768}, {1024, 768}, {123456789, 12345}});
  struct Case {
    std::vector<uint8_t> stored;
    std::u16string text;
    uint32_t index;
  };
  const Case cases[] = {
      {Bytes32({1024, 768}), u"1024x768", 2},                  // width, then height alone, match first
      {Bytes32({123456789, 12345}), u"123456789x12345", 3},    // the last entry, 15 characters
      {Bytes32({1234567890, 12345}), u"1234567890x1234", 0},   // 16 characters, cut
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(fakes::Narrow(c.text));
    StoreConfig(c.stored);
    MainFormState state;
    memset(&state, 0xCC, sizeof state);
    ASSERT_EQ(FillFormState(&state), EFI_SUCCESS);
    EXPECT_EQ(Text(state.CurrentText), c.text);
    // The field holds 16 characters. The terminator keeps the last place even when the text is
    // cut, as with 1234567890x12345, which loses its final 5.
    EXPECT_EQ(state.CurrentText[15], 0);
    EXPECT_EQ(state.NextModeIndex, c.index);
  }
}

TEST_F(ConfigAccessTest, UnreadablePreferenceLeavesTheStateZeroed) {
  StoreConfig(Bytes32({1024, 768}));
  // A device error differs from a missing variable, which FillFormState turns into "Unset" and
  // success. This status is passed on, and the state must come back zeroed rather than holding the
  // 0xCC fill.
  platform.FailNth(DxeService::GetVariable, 1, EFI_DEVICE_ERROR);
  MainFormState state;
  memset(&state, 0xCC, sizeof state);
  EXPECT_EQ(FillFormState(&state), EFI_DEVICE_ERROR);
  const MainFormState zero{};
  EXPECT_EQ(memcmp(&state, &zero, sizeof state), 0);
}

TEST_F(ConfigAccessTest, ExtractConfigAnswersTheRequestWithTheState) {
  WithModes(kThreeModes);
  StoreConfig(Bytes32({1024, 768}));
  // The two elements cover the whole 36-byte block: the text in bytes 0 to 31 and the index in
  // bytes 32 to 35.
  std::u16string request = Header() + fakes::RequestElement(0, 32) + fakes::RequestElement(32, 4);
  EFI_STRING progress = nullptr, results = nullptr;
  ASSERT_EQ(ExtractConfig(&ConfigAccess, request.c_str(), &progress, &results), EFI_SUCCESS);
  // Copied first, because the result string is a pool block that the caller owns and frees below.
  std::u16string text = results;
  // The literal gives the 32 bytes of the text field: 8 characters are 16 bytes, and the 8 zeros
  // after them are the other 16.
  EXPECT_EQ(text, Header() + fakes::RequestElement(0, 32) + u"&VALUE=" +
                      fakes::ValueText(reinterpret_cast<const uint8_t *>(
                                             u"1024x768\0\0\0\0\0\0\0\0"), 32) +
                      fakes::RequestElement(32, 4) + u"&VALUE=00000002");
  EXPECT_EQ(*progress, 0) << "the whole request consumed";
  platform.Free(results);
  EXPECT_EQ(Console(), "") << "only verbose messages, which are not printed";
}

// What the routing export asks: a null request, answered with every field
// behind the varstore's own routing header, which reads back into the block.
TEST_F(ConfigAccessTest, NullRequestReturnsTheWholeVarstore) {
  WithModes(kThreeModes);
  StoreConfig(Bytes32({1024, 768}));
  const std::u16string whole =
      Header() + fakes::RequestElement(0, 32) + u"&VALUE=" +
      fakes::ValueText(reinterpret_cast<const uint8_t *>(u"1024x768\0\0\0\0\0\0\0\0"), 32) +
      fakes::RequestElement(32, 4) + u"&VALUE=00000002";
  // Starts as a non-null address, so the null expected below proves that ExtractConfig wrote it.
  EFI_STRING progress = reinterpret_cast<EFI_STRING>(&progress), results = nullptr;
  ASSERT_EQ(ExtractConfig(&ConfigAccess, nullptr, &progress, &results), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(results), whole);
  EXPECT_EQ(progress, nullptr) << "no request to point into";
  platform.Free(results);

  // The same through the routing protocol's export, and back into a block.
  ASSERT_EQ(platform.Hii().routing.ExportConfig(&platform.Hii().routing, &results), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(results), whole);
  // The export records the Progress it got for its one call of the driver, which is null here as
  // in the direct call.
  ASSERT_EQ(platform.Hii().exportProgress, (std::vector<const CHAR16 *>{nullptr}));
  // The reverse direction: a zeroed block filled from the exported text must give back the same
  // state, which shows that offsets and widths in the answer fit the structure.
  MainFormState state{};
  UINTN size = sizeof state;
  ASSERT_EQ(platform.Hii().DoConfigToBlock(results, reinterpret_cast<UINT8 *>(&state), &size,
                                           &progress),
            EFI_SUCCESS);
  EXPECT_EQ(Text(state.CurrentText), u"1024x768");
  EXPECT_EQ(state.NextModeIndex, 2u);
  // An exported configuration routes back unchanged.
  ASSERT_EQ(RouteConfig(&ConfigAccess, results, &progress), EFI_SUCCESS);
  // The export carries the text field and the index. Routing it looks up index 2 in the mode list
  // and stores 1024x768 again, the value it came from.
  EXPECT_EQ(StoredConfig()->data, Bytes32({1024, 768}));
  platform.Free(results);
}

TEST_F(ConfigAccessTest, NullRequestFailuresLeaveProgressNull) {
  EFI_STRING progress = reinterpret_cast<EFI_STRING>(&progress), results = nullptr;
  platform.FailNth(DxeService::BlockToConfig, 1, EFI_OUT_OF_RESOURCES);
  // For a null request the driver composes a request of its own. Progress must not point into that
  // string, which the caller has never seen, so it is null on failure too.
  EXPECT_EQ(ExtractConfig(&ConfigAccess, nullptr, &progress, &results), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(progress, nullptr);
  // The message quotes the driver's own request, with header and both elements. That makes it too
  // long for the print buffer, so the comparison takes the first 255 characters and leaves one
  // byte for the terminator.
  const std::string message = "ExtractConfig: BlockToConfig(): Out of Resources, Progress=\"" +
                              fakes::Narrow(Header() + fakes::RequestElement(0, 32) +
                                              fakes::RequestElement(32, 4)) +
                              "\"\n";
  EXPECT_EQ(Console(), message.substr(0, 255))
      << "a routing service that failed at once leaves Progress at the start of the whole "
         "request; the message ends where the 256-byte buffer does";
  cpu.console.clear();
  StoreConfig(Bytes32({1024, 768}));
  // Now the failure comes earlier, while the state is being read, and Progress must be null on
  // this path as well.
  platform.FailNth(DxeService::GetVariable, 1, EFI_DEVICE_ERROR);
  progress = reinterpret_cast<EFI_STRING>(&progress);
  EXPECT_EQ(ExtractConfig(&ConfigAccess, nullptr, &progress, &results), EFI_DEVICE_ERROR);
  EXPECT_EQ(progress, nullptr);
}

// A routing header with no element asks for every setting of the varstore it
// names: this one's come back as for the null request, with Progress at the
// header's end; another varstore's header is not this driver's.
TEST_F(ConfigAccessTest, HeaderAloneReturnsTheWholeVarstoreItNames) {
  WithModes(kThreeModes);
  StoreConfig(Bytes32({1024, 768}));
  const std::u16string whole =
      Header() + fakes::RequestElement(0, 32) + u"&VALUE=" +
      fakes::ValueText(reinterpret_cast<const uint8_t *>(u"1024x768\0\0\0\0\0\0\0\0"), 32) +
      fakes::RequestElement(32, 4) + u"&VALUE=00000002";
  // The same header with capital hex digits. The loop starts behind "GUID=" and changes only a to
  // f, so the digits of GUID, NAME and PATH are converted. Both spellings must be accepted as this
  // varstore.
  std::u16string upper = Header();
  for (size_t i = 5; i < upper.size(); i++) {
    if (upper[i] >= u'a' && upper[i] <= u'f') upper[i] = upper[i] - u'a' + u'A';
  }
  for (const std::u16string &header : {Header(), upper}) {
    SCOPED_TRACE(fakes::Narrow(header));
    EFI_STRING progress = nullptr, results = nullptr;
    ASSERT_EQ(ExtractConfig(&ConfigAccess, header.c_str(), &progress, &results), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(results), whole);
    // The end of the caller's own string, although the answer was made from a longer request that
    // the driver composed.
    EXPECT_EQ(progress, header.c_str() + header.size());
    platform.Free(results);
  }

  // One character changed in each part: GUID, NAME, PATH; a header cut short.
  struct Case {
    const char *what;
    std::u16string header;
  };
  // Each change leaves a well-formed header that names something else. Index 5 + 31 is the last of
  // the 32 GUID digits. Flipping the lowest bit turns the final 5 of the name into 4 and the final
  // 0 of the path into 1, both still hex digits. The two length cases remove or add two digits, a
  // whole byte.
  std::u16string otherGuid = Header(), otherName = Header(), otherPath = Header();
  otherGuid[5 + 31] = otherGuid[5 + 31] == u'1' ? u'0' : u'1';
  otherName[otherName.find(u"&PATH=") - 1] ^= 1;
  otherPath[otherPath.size() - 1] ^= 1;
  const Case others[] = {
      {"another GUID", otherGuid},
      {"another name", otherName},
      {"another path", otherPath},
      {"path one byte short", Header().substr(0, Header().size() - 2)},
      {"path one byte longer", Header() + u"00"},
  };
  // The counts are compared after the loop: a foreign header has to be turned away before the
  // variable is read and before the routing service is called.
  const unsigned readsBefore = platform.Calls(DxeService::GetVariable);
  const unsigned blocksBefore = platform.Calls(DxeService::BlockToConfig);
  for (const Case &c : others) {
    SCOPED_TRACE(c.what);
    // The result pointer starts with a recognisable address, so the check below can tell "not
    // written" from "set to null".
    EFI_STRING progress = nullptr, results = reinterpret_cast<EFI_STRING>(&progress);
    EXPECT_EQ(ExtractConfig(&ConfigAccess, c.header.c_str(), &progress, &results), EFI_NOT_FOUND);
    EXPECT_EQ(progress, c.header.c_str()) << "at the start of the routing header";
    EXPECT_EQ(results, reinterpret_cast<EFI_STRING>(&progress)) << "no result handed out";
  }
  EXPECT_EQ(platform.Calls(DxeService::GetVariable), readsBefore);
  EXPECT_EQ(platform.Calls(DxeService::BlockToConfig), blocksBefore);
  EXPECT_EQ(Console(), "");

  // A failure while answering leaves Progress at the header's start, never
  // inside the driver's own request.
  platform.FailNth(DxeService::BlockToConfig, 1, EFI_OUT_OF_RESOURCES);
  const std::u16string header = Header();
  EFI_STRING progress = nullptr, results = nullptr;
  EXPECT_EQ(ExtractConfig(&ConfigAccess, header.c_str(), &progress, &results),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(progress, header.c_str());
  cpu.console.clear();
  // FailNth counts from the moment it is armed: this test has read the variable before, and 1
  // still means the next read.
  platform.FailNth(DxeService::GetVariable, 1, EFI_DEVICE_ERROR);
  progress = nullptr;
  EXPECT_EQ(ExtractConfig(&ConfigAccess, header.c_str(), &progress, &results), EFI_DEVICE_ERROR);
  EXPECT_EQ(progress, header.c_str());
}

// A routing header whose PATH is not whole bytes of hex digits is no header of
// any varstore: ExtractConfig hands it to the routing service as received and
// returns that answer (invalid syntax, Progress where the service puts it), no
// result handed out, never this varstore's settings.
TEST_F(ConfigAccessTest, AHeaderWithAMalformedPathGetsTheRoutingServicesAnswer) {
  WithModes(kThreeModes);
  StoreConfig(Bytes32({1024, 768}));
  const std::u16string own = Header();
  // Position of the first PATH digit, six characters after the start of "&PATH=".
  const size_t path = own.find(u"&PATH=") + 6;
  // Two strings keep their length and get a letter just outside the hex range, one in lower case
  // at the end and one in upper case at the start. The third loses a single digit, so its path no
  // longer consists of whole bytes.
  std::u16string nonHex = own, upperNonHex = own, oddShort = own.substr(0, own.size() - 1);
  nonHex.back() = u'g';
  upperNonHex[path] = u'G';
  const struct {
    const char *what;
    std::u16string header;
  } cases[] = {
      {"a letter past f at the end", nonHex},
      {"a capital letter past F at the start", upperNonHex},
      {"one digit short: half a byte", oddShort},
      {"one digit more: half a byte", own + u"0"},
      {"an empty element after it", own + u"&"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // What the routing service itself answers for the request as received.
    MainFormState state = {};
    ASSERT_EQ(FillFormState(&state), EFI_SUCCESS);
    EFI_STRING serviceProgress = nullptr, serviceResults = nullptr;
    // The service is called directly with the same state and the same string pointer, so its
    // status and Progress can be compared exactly with what the driver returns.
    EFI_STATUS service = platform.Hii().DoBlockToConfig(c.header.c_str(), reinterpret_cast<const UINT8 *>(&state),
                                                        sizeof state, &serviceResults, &serviceProgress);
    ASSERT_EQ(service, EFI_INVALID_PARAMETER) << "the routing service takes the malformed header";
    // Taken after the direct call, so the increase by one checked below belongs to the driver
    // alone.
    const unsigned blocksBefore = platform.Calls(DxeService::BlockToConfig);
    EFI_STRING progress = nullptr, results = reinterpret_cast<EFI_STRING>(&progress);
    EXPECT_EQ(ExtractConfig(&ConfigAccess, c.header.c_str(), &progress, &results), service);
    EXPECT_EQ(progress, serviceProgress);
    EXPECT_EQ(results, reinterpret_cast<EFI_STRING>(&progress)) << "no result handed out";
    EXPECT_EQ(platform.Calls(DxeService::BlockToConfig), blocksBefore + 1) << "passed to the routing service";
    // These failures print messages, and dropping them keeps the console from growing across
    // cases.
    cpu.console.clear();
  }
}

TEST_F(ConfigAccessTest, ExtractConfigFailuresAndTheirMessages) {
  std::u16string request = Header() + fakes::RequestElement(32, 4);
  EFI_STRING progress = nullptr, results = nullptr;
  platform.FailNth(DxeService::BlockToConfig, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(ExtractConfig(&ConfigAccess, request.c_str(), &progress, &results), EFI_DEVICE_ERROR);
  EXPECT_EQ(Console(), "ExtractConfig: BlockToConfig(): Device Error, Progress=\"<null string>\"\r\n");
  cpu.console.clear();

  // Bytes 34 to 37 reach two past the block's end. The next request, 33 to 36, is over by one, and
  // the one for byte 35 is the last that fits.
  std::u16string beyond = Header() + fakes::RequestElement(34, 4);
  EXPECT_EQ(ExtractConfig(&ConfigAccess, beyond.c_str(), &progress, &results), EFI_DEVICE_ERROR)
      << "the fake routing refuses a range outside the 36-byte block";
  EXPECT_NE(Console().find("<null string>"), std::string::npos);
  cpu.console.clear();

  std::u16string pastTheEnd = Header() + fakes::RequestElement(33, 4);
  EXPECT_EQ(ExtractConfig(&ConfigAccess, pastTheEnd.c_str(), &progress, &results), EFI_DEVICE_ERROR)
      << "a field ending one byte past the 36-byte block";
  cpu.console.clear();
  std::u16string lastByte = Header() + fakes::RequestElement(35, 1);
  ASSERT_EQ(ExtractConfig(&ConfigAccess, lastByte.c_str(), &progress, &results), EFI_SUCCESS);
  // Byte 35 is the highest byte of the little-endian index, and it is 0 because no mode list
  // exists in this test.
  EXPECT_EQ(std::u16string(results), lastByte + u"&VALUE=00");
  platform.Free(results);

  std::u16string bad = Header() + u"&OFFSET=zz";
  EXPECT_EQ(ExtractConfig(&ConfigAccess, bad.c_str(), &progress, &results), EFI_INVALID_PARAMETER);
  // Progress points at the ampersand that starts the faulty element, and the message quotes the
  // request from there on.
  EXPECT_EQ(progress, bad.c_str() + Header().size());
  EXPECT_EQ(Console(), "ExtractConfig: BlockToConfig(): Invalid Parameter, Progress=\"&OFFSET=zz\"\r\n");
  cpu.console.clear();

  StoreConfig(Bytes32({1024, 768}));
  platform.FailNth(DxeService::GetVariable, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(ExtractConfig(&ConfigAccess, request.c_str(), &progress, &results), EFI_DEVICE_ERROR);
  // The read failed before any element was looked at, so Progress is the start of the request.
  // This path prints nothing.
  EXPECT_EQ(progress, request.c_str());
  EXPECT_EQ(Console(), "");
}

TEST_F(ConfigAccessTest, RouteConfigStoresTheChosenMode) {
  WithModes(kThreeModes);
  std::u16string configuration = Choice(1);
  EFI_STRING progress = nullptr;
  ASSERT_EQ(RouteConfig(&ConfigAccess, configuration.c_str(), &progress), EFI_SUCCESS);
  // Success is reported by Progress at the terminator of the configuration.
  EXPECT_EQ(progress, configuration.c_str() + configuration.size());
  ASSERT_TRUE(StoredConfig());
  // Index 1 was sent, and the stored record holds the width and height of that mode. The
  // preference therefore does not depend on the order of the list at a later boot.
  EXPECT_EQ(StoredConfig()->data, Bytes32({800, 600}));
  EXPECT_EQ(StoredConfig()->attributes, 7u);
}

TEST_F(ConfigAccessTest, RouteConfigOnlyStoresTheModeNeverTheText) {
  WithModes(kThreeModes);
  // The text "9x9" as little-endian 16-bit characters, a resolution that no mode has. If the text
  // were used, the stored record would differ from mode 2.
  uint8_t text[32] = {'9', 0, 'x', 0, '9', 0};
  std::u16string configuration = Header() + fakes::RequestElement(0, 32) + u"&VALUE=" +
                                 fakes::ValueText(text, 32) + fakes::RequestElement(32, 4) +
                                 u"&VALUE=2";
  EFI_STRING progress = nullptr;
  ASSERT_EQ(RouteConfig(&ConfigAccess, configuration.c_str(), &progress), EFI_SUCCESS);
  EXPECT_EQ(StoredConfig()->data, Bytes32({1024, 768}));
}

TEST_F(ConfigAccessTest, RouteConfigRejectsAnIndexOutsideTheList) {
  struct Case {
    const char *what;
    Modes modes;
    uint32_t index;
  };
  const Case cases[] = {
      {"empty list", {}, 0},
      {"one past the end", kThreeModes, 3},
      {"huge", kThreeModes, 0xFFFFFFFF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The empty-list case must run before any device arrives. The device is then added once, for
    // the second case, and the third uses the same list.
    if (!c.modes.empty() && mGopModeCount == 0) WithModes(c.modes);
    std::u16string configuration = Choice(c.index);
    EFI_STRING progress = nullptr;
    EXPECT_EQ(RouteConfig(&ConfigAccess, configuration.c_str(), &progress), EFI_INVALID_PARAMETER);
    EXPECT_EQ(progress, configuration.c_str());
    EXPECT_FALSE(StoredConfig());
    // The stronger check: no write was even attempted, so the index is tested before SetVariable
    // is called.
    EXPECT_TRUE(platform.setVariableCalls.empty());
  }
}

TEST_F(ConfigAccessTest, RouteConfigFailuresAndTheirMessages) {
  WithModes(kThreeModes);
  std::u16string configuration = Choice(2);
  EFI_STRING progress = nullptr;

  // A service that fails at once leaves no position to quote, so the message has the placeholder
  // for a null string.
  platform.FailNth(DxeService::ConfigToBlock, 1, EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(RouteConfig(&ConfigAccess, configuration.c_str(), &progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Console(), "RouteConfig: ConfigToBlock(): Buffer Too Small, Progress=\"<null string>\"\r\n");
  cpu.console.clear();

  // Offset 36 is the first byte behind the block. The later request at 33 ends at byte 36 and is
  // refused as well, one byte over.
  std::u16string beyond = Header() + fakes::RequestElement(36, 4) + u"&VALUE=1";
  EXPECT_EQ(RouteConfig(&ConfigAccess, beyond.c_str(), &progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Console(), "RouteConfig: ConfigToBlock(): Buffer Too Small, Progress=\"<null string>\"\r\n")
      << "not the Progress that the routing service left behind";
  cpu.console.clear();
  std::u16string oneByteOver = Header() + fakes::RequestElement(33, 4) + u"&VALUE=0";
  EXPECT_EQ(RouteConfig(&ConfigAccess, oneByteOver.c_str(), &progress), EFI_BUFFER_TOO_SMALL)
      << "a field ending one byte past the 36-byte block";
  cpu.console.clear();
  EXPECT_FALSE(StoredConfig());
  // The second element writes 0 into byte 35, the highest byte of the index that Choice(1) has
  // just set. The index stays 1, so mode 800x600 is stored.
  std::u16string lastByte = Choice(1) + fakes::RequestElement(35, 1) + u"&VALUE=0";
  EXPECT_EQ(RouteConfig(&ConfigAccess, lastByte.c_str(), &progress), EFI_SUCCESS);
  EXPECT_EQ(StoredConfig()->data, Bytes32({800, 600}));

  // An element without its VALUE, which is legal in a request but not in a configuration.
  std::u16string bad = Header() + u"&OFFSET=20&WIDTH=4";
  EXPECT_EQ(RouteConfig(&ConfigAccess, bad.c_str(), &progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(progress, bad.c_str() + Header().size()) << "as the routing service left it";
  EXPECT_EQ(Console(), "RouteConfig: ConfigToBlock(): Invalid Parameter, Progress=\"&OFFSET=20&WIDTH=4\"\r\n");

  // The configuration was valid and the write failed, so the status is passed on and Progress goes
  // back to the start: nothing was applied.
  platform.FailNth(DxeService::SetVariable, 1, EFI_WRITE_PROTECTED);
  EXPECT_EQ(RouteConfig(&ConfigAccess, configuration.c_str(), &progress), EFI_WRITE_PROTECTED);
  EXPECT_EQ(progress, configuration.c_str());

  StoreConfig(Bytes32({640, 480}));
  // RouteConfig reads the present state before it applies the configuration. When that read fails
  // it must stop, and the old 640x480 stays stored.
  platform.FailNth(DxeService::GetVariable, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(RouteConfig(&ConfigAccess, configuration.c_str(), &progress), EFI_DEVICE_ERROR);
  EXPECT_EQ(progress, configuration.c_str());
  EXPECT_EQ(StoredConfig()->data, Bytes32({640, 480}));
}

TEST_F(ConfigAccessTest, CallbackTurnsTheActionsIntoSubmitAndDiscard) {
  struct Case {
    EFI_BROWSER_ACTION action;
    EFI_QUESTION_ID question;
    EFI_STATUS status;
    EFI_BROWSER_ACTION_REQUEST request;
  };
  // A marker value placed in the request beforehand, so a case can show that Callback left the
  // output alone.
  constexpr EFI_BROWSER_ACTION_REQUEST Untouched = 0x77;
  const Case cases[] = {
      {EFI_BROWSER_ACTION_CHANGED, 3, EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT},
      {EFI_BROWSER_ACTION_CHANGED, 4, EFI_SUCCESS, EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT},
      {EFI_BROWSER_ACTION_CHANGED, 2, EFI_SUCCESS, Untouched},
      {EFI_BROWSER_ACTION_CHANGED, 1, EFI_SUCCESS, Untouched},
      {EFI_BROWSER_ACTION_CHANGED, 5, EFI_SUCCESS, Untouched},
      {EFI_BROWSER_ACTION_CHANGING, 3, EFI_UNSUPPORTED, Untouched},
      {EFI_BROWSER_ACTION_RETRIEVE, 3, EFI_UNSUPPORTED, Untouched},
      {EFI_BROWSER_ACTION_FORM_OPEN, 4, EFI_UNSUPPORTED, Untouched},
      {EFI_BROWSER_ACTION_SUBMITTED, 3, EFI_UNSUPPORTED, Untouched},
      {EFI_BROWSER_ACTION_DEFAULT_STANDARD, 3, EFI_UNSUPPORTED, Untouched},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "action " << c.action << " question " << c.question);
    EFI_BROWSER_ACTION_REQUEST request = Untouched;
    // Question 3 asks the browser to submit and exit, question 4 to discard and exit, and both
    // only for the "changed" action. Other questions succeed without a request, and the other
    // actions tried here are unsupported even for 3 and 4.
    EXPECT_EQ(Callback(&ConfigAccess, c.action, c.question, EFI_IFR_TYPE_ACTION, nullptr, &request),
              c.status);
    EXPECT_EQ(request, c.request);
  }
}

TEST_F(ConfigAccessTest, NullOutPointersAreInvalidParameters) {
  WithModes(kThreeModes);
  std::u16string text = Choice(1);
  EFI_STRING out = nullptr;
  EXPECT_EQ(ExtractConfig(&ConfigAccess, text.c_str(), nullptr, &out), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ExtractConfig(&ConfigAccess, text.c_str(), &out, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RouteConfig(&ConfigAccess, text.c_str(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Callback(&ConfigAccess, EFI_BROWSER_ACTION_CHANGED, 3, 0, nullptr, nullptr),
            EFI_INVALID_PARAMETER);
  // The text is a valid choice of mode 1, so an empty store shows that RouteConfig checked its
  // output pointer before writing anything.
  EXPECT_FALSE(StoredConfig());
}

}  // namespace
