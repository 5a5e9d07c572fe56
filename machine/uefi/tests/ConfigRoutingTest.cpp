// The layer's routing: a configuration goes to the driver whose held forms
// declare the varstore its header names (GUID and NAME) and whose handle
// carries its PATH, and to no one else; ExportConfig asks every driver with
// held forms and joins their answers.
#include <cstring>

#include "efi/HiiConfigAccess.h"
#include "machine/uefi/ConfigRouting.h"
#include "machine/uefi/FormsDatabase.h"
#include "machine/uefi/HelperPool.h"
#include "machine/uefi/tests/LayerFixture.h"

namespace {

using Bytes = std::vector<UINT8>;
using layer_tests::Narrow;
using layer_tests::Wide;

constexpr EFI_GUID StoreGuid = {0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
constexpr EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
constexpr EFI_GUID ConfigAccessGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;

// A package list whose forms package holds one varstore opcode, 4 bytes, named Name.
Bytes FormsList(const char *name) {
  // The zero is a placeholder for the length, which is known once the name has been appended.
  Bytes op = {EFI_IFR_VARSTORE_OP, 0};
  op.insert(op.end(), (const UINT8 *)&StoreGuid, (const UINT8 *)&StoreGuid + 16);
  // Two little-endian 16-bit fields: varstore id 1 and size 4.
  op.insert(op.end(), {1, 0, 4, 0});
  op.insert(op.end(), name, name + strlen(name) + 1);
  // The length shares its byte with the scope bit and has seven bits, so the opcode must stay
  // below 128 bytes. For "Store" it is 2 + 16 + 4 + 6 = 28.
  op[1] = (UINT8)op.size();
  Bytes list(20);
  UINT32 forms = (UINT32)(4 + op.size());
  // A package length takes three bytes, of which just the lowest is filled; the limit on the
  // opcode keeps it below 256. "Store" gives 4 + 28 = 32.
  list.insert(list.end(), {(UINT8)forms, 0, 0, EFI_HII_PACKAGE_FORMS});
  list.insert(list.end(), op.begin(), op.end());
  list.insert(list.end(), {4, 0, 0, EFI_HII_PACKAGE_END});
  UINT32 length = (UINT32)list.size();
  // The list's total length sits after its 16-byte GUID and is patched in last, when all packages
  // are present. For "Store" it is 20 + 32 + 4 = 56.
  memcpy(list.data() + 16, &length, 4);
  return list;
}

// A driver: its vendor device path (tag in the GUID's first byte), and a
// configuration access protocol that records what reaches it.
struct Driver {
  EFI_HII_CONFIG_ACCESS_PROTOCOL access{};  // first: the protocol is the driver
  UINT8 path[24] = {};
  EFI_HANDLE handle = nullptr;
  std::vector<std::string> extracted, routed;
  std::string answer;
};

EFI_STATUS EFIAPI DriverExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                          EFI_STRING *Progress, EFI_STRING *Results) {
  Driver *driver = (Driver *)This;
  // A null request is recorded as "(null)", which lets the export test tell it from an empty
  // string.
  driver->extracted.push_back(Request == nullptr ? "(null)" : Narrow(Request));
  std::u16string text = Wide(driver->answer);
  *Results = (EFI_STRING)HelperAllocate((text.size() + 1) * sizeof(CHAR16));
  // The extra character copies the terminator. The string comes from the helper pool because
  // whoever receives it releases it with HelperFree.
  memcpy(*Results, text.c_str(), (text.size() + 1) * sizeof(CHAR16));
  *Progress = nullptr;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI DriverRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                        EFI_STRING *Progress) {
  ((Driver *)This)->routed.push_back(Narrow(Configuration));
  *Progress = (EFI_STRING)Configuration;
  return EFI_SUCCESS;
}

// Stands in for the firmware's registration. The counter is static, so each list registered during
// the run gets a different handle.
EFI_STATUS EFIAPI NewList(const EFI_HII_DATABASE_PROTOCOL *, const EFI_HII_PACKAGE_LIST_HEADER *,
                          EFI_HANDLE, EFI_HII_HANDLE *Handle) {
  static UINTN next = 0x2000;
  *Handle = (EFI_HII_HANDLE)next++;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI RemoveList(const EFI_HII_DATABASE_PROTOCOL *, EFI_HII_HANDLE) { return EFI_SUCCESS; }

std::string Hex(const void *bytes, size_t count) {
  std::string out;
  char digits[3];
  for (size_t i = 0; i < count; i++) {
    snprintf(digits, sizeof digits, "%02x", ((const UINT8 *)bytes)[i]);
    out += digits;
  }
  return out;
}

// Builds a configuration header as text. The GUID and path are written in memory byte order, while
// each name character becomes four hex digits with the high byte first: "Store" gives
// 00530074006f00720065.
std::string HeaderOf(const char *name, const UINT8 *path) {
  std::string out = "GUID=" + Hex(&StoreGuid, 16) + "&NAME=";
  for (const char *c = name; *c; c++) {
    char digits[5];
    snprintf(digits, sizeof digits, "%04x", (unsigned)*c);
    out += digits;
  }
  return out + "&PATH=" + Hex(path, 24);
}

class ConfigRoutingTest : public layer_tests::LayerTest {
 protected:
  ConfigRoutingTest() {
    uboot.NewPackageList = NewList;
    uboot.RemovePackageList = RemoveList;
    database = FormsDatabaseOver(&uboot);
  }
  ~ConfigRoutingTest() override {
    // Asks for index 0 again after each removal, so the loop ends when no held list is left and
    // the next test starts without any.
    for (const HeldList *held; (held = HeldListAt(0));) {
      database->RemovePackageList(database, held->Handle);
    }
  }

  void AddDriver(Driver &driver, UINT8 tag, const char *storeName, const std::string &answer) {
    driver.access.ExtractConfig = DriverExtract;
    driver.access.RouteConfig = DriverRoute;
    driver.answer = answer;
    driver.path[0] = HARDWARE_DEVICE_PATH;
    driver.path[1] = HW_VENDOR_DP;
    // The vendor node is 20 bytes, a 4-byte header and a 16-byte GUID, and the end node at offset
    // 20 takes the other 4 of the 24.
    driver.path[2] = 20;
    driver.path[4] = tag;
    driver.path[20] = END_DEVICE_PATH_TYPE;
    driver.path[21] = END_ENTIRE_DEVICE_PATH_SUBTYPE;
    driver.path[22] = 4;
    // The first installation creates the handle and the second adds to it. The package list is
    // registered afterwards because it needs that handle to tie the forms to this driver.
    ASSERT_EQ(platform.Install(&driver.handle, DevicePathGuid, driver.path), EFI_SUCCESS);
    ASSERT_EQ(platform.Install(&driver.handle, ConfigAccessGuid, &driver.access), EFI_SUCCESS);
    Bytes list = FormsList(storeName);
    EFI_HII_HANDLE handle;
    ASSERT_EQ(database->NewPackageList(database, (const EFI_HII_PACKAGE_LIST_HEADER *)list.data(),
                                       driver.handle, &handle),
              EFI_SUCCESS);
  }

  EFI_STATUS Extract(const std::string &request, EFI_STRING *progress) {
    std::u16string text = Wide(request);
    EFI_STRING results = nullptr;
    EFI_STATUS status = mConfigRouting.ExtractConfig(&mConfigRouting, text.c_str(), progress, &results);
    // Progress points into text, which is gone after the return, so its position is kept as an
    // index; SIZE_MAX stands for null.
    progressAt = *progress == nullptr ? SIZE_MAX : (size_t)(*progress - text.c_str());
    HelperFree(results);
    return status;
  }

  EFI_HII_DATABASE_PROTOCOL uboot{};
  EFI_HII_DATABASE_PROTOCOL *database;
  size_t progressAt = 0;
};

TEST_F(ConfigRoutingTest, AConfigurationReachesTheDriverThatOwnsItsVarstore) {
  Driver first, second;
  // Both drivers declare the same GUID and name, which leaves the PATH as the one thing that can
  // tell them apart.
  AddDriver(first, 1, "Store", "A");
  AddDriver(second, 2, "Store", "B");
  const std::string toSecond = HeaderOf("Store", second.path) + "&OFFSET=0&WIDTH=4";
  EFI_STRING progress;
  EXPECT_EQ(Extract(toSecond, &progress), EFI_SUCCESS);
  EXPECT_TRUE(first.extracted.empty());
  EXPECT_EQ(second.extracted, std::vector<std::string>{toSecond});

  std::u16string route = Wide(toSecond + "&VALUE=00000001");
  EXPECT_EQ(mConfigRouting.RouteConfig(&mConfigRouting, route.c_str(), &progress), EFI_SUCCESS);
  EXPECT_EQ(second.routed.size(), 1u);
  EXPECT_TRUE(first.routed.empty());
}

TEST_F(ConfigRoutingTest, NoOneElseGetsIt) {
  Driver driver;
  AddDriver(driver, 1, "Store", "A");
  UINT8 otherPath[24];
  memcpy(otherPath, driver.path, 24);
  // Changes just the tag byte, so the path stays well formed but belongs to no installed handle.
  otherPath[4] = 9;
  std::string header = HeaderOf("Store", driver.path);
  std::string otherGuid = header;
  // Index 5 is the first hex digit after "GUID=", so the header still parses but names a different
  // GUID.
  otherGuid[5] = otherGuid[5] == '0' ? '1' : '0';
  // The shorter and longer names catch a comparison that stops at the end of either string.
  // Well-formed headers without an owner expect EFI_NOT_FOUND, malformed or doubled ones
  // EFI_INVALID_PARAMETER.
  const std::pair<const char *, std::pair<std::string, EFI_STATUS>> cases[] = {
      {"another name", {HeaderOf("Stora", driver.path) + "&OFFSET=0&WIDTH=4", EFI_NOT_FOUND}},
      {"a shorter name", {HeaderOf("Stor", driver.path) + "&OFFSET=0&WIDTH=4", EFI_NOT_FOUND}},
      {"a longer name", {HeaderOf("Stores", driver.path) + "&OFFSET=0&WIDTH=4", EFI_NOT_FOUND}},
      {"another path", {HeaderOf("Store", otherPath) + "&OFFSET=0&WIDTH=4", EFI_NOT_FOUND}},
      {"another GUID", {otherGuid + "&OFFSET=0&WIDTH=4", EFI_NOT_FOUND}},
      {"two configurations", {header + "&OFFSET=0&WIDTH=4&" + header, EFI_INVALID_PARAMETER}},
      {"a broken header", {"GUID=00&NAME=&PATH=", EFI_INVALID_PARAMETER}},
  };
  for (const auto &[name, c] : cases) {
    SCOPED_TRACE(name);
    EFI_STRING progress;
    EXPECT_EQ(Extract(c.first, &progress), c.second);
    EXPECT_EQ(progressAt, 0u);
  }
  EXPECT_TRUE(driver.extracted.empty());
  EFI_STRING progress, results;
  EXPECT_EQ(mConfigRouting.ExtractConfig(&mConfigRouting, nullptr, &progress, &results),
            EFI_INVALID_PARAMETER);
}

TEST_F(ConfigRoutingTest, ExportAsksEveryDriverWithHeldForms) {
  // Starts as a non-null value, so the null check below proves that ExportConfig clears it even
  // when there is nothing to export.
  EFI_STRING results = (EFI_STRING)&results;
  EXPECT_EQ(mConfigRouting.ExportConfig(&mConfigRouting, &results), EFI_NOT_FOUND);
  EXPECT_EQ(results, nullptr);
  Driver first, second;
  AddDriver(first, 1, "Store", "GUID=aa");
  AddDriver(second, 2, "Other", "GUID=bb");
  ASSERT_EQ(mConfigRouting.ExportConfig(&mConfigRouting, &results), EFI_SUCCESS);
  // The answers are joined with "&" in the order the drivers were added. The second driver's store
  // has another name, which must not matter for an export.
  EXPECT_EQ(Narrow(results), "GUID=aa&GUID=bb");
  EXPECT_EQ(first.extracted, std::vector<std::string>{"(null)"});
  EXPECT_EQ(second.extracted, std::vector<std::string>{"(null)"});
  HelperFree(results);
}

}  // namespace
