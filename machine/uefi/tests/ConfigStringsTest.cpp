// BlockToConfig and ConfigToBlock of the layer's routing: the result strings,
// where Progress stops, and that nothing is written outside the block (the
// block is a pool block of the fake, whose guard bytes are checked on free).
#include <cstring>

#include "machine/uefi/ConfigStrings.h"
#include "machine/uefi/HelperPool.h"
#include "machine/uefi/tests/LayerFixture.h"

namespace {

using layer_tests::Narrow;
using layer_tests::Wide;

// GUID, a one-character NAME ("A") and a four-byte PATH.
const std::string Header = "GUID=1cc535720c80ab4c87ac3b084a6304b1&NAME=0041&PATH=7fff0400";
// 36 is hex 24, and the offsets and widths in the strings are hex: an element at OFFSET=22 with
// WIDTH=2 ends exactly at the block's end.
constexpr UINTN BlockSize = 36;

class ConfigStringsTest : public layer_tests::LayerTest {
 protected:
  ConfigStringsTest() {
    block = (UINT8 *)HelperAllocate(BlockSize);
    // Each byte holds its own index, so a VALUE shows which offsets were read and in what order.
    for (UINTN i = 0; i < BlockSize; i++) block[i] = (UINT8)i;
  }
  ~ConfigStringsTest() override { HelperFree(block); }

  // BlockToConfig on the block: status, the result text, Progress as an index.
  EFI_STATUS ToConfig(const std::string &request, std::string *result, size_t *progressAt) {
    std::u16string text = Wide(request);
    EFI_STRING config = nullptr, progress = nullptr;
    EFI_STATUS status = BlockToConfig(nullptr, text.c_str(), block, BlockSize, &config, &progress);
    *progressAt = progress == nullptr ? SIZE_MAX : (size_t)(progress - text.c_str());
    *result = Narrow(config);
    // The result string is a pool allocation that passes to the caller, so it is copied into a
    // std::string first and then released.
    HelperFree(config);
    return status;
  }

  // ConfigToBlock into a pool block of the given size filled with 0xEE.
  EFI_STATUS ToBlock(const std::string &response, UINTN size, std::vector<UINT8> *bytes,
                     UINTN *sizeAfter, size_t *progressAt) {
    std::u16string text = Wide(response);
    UINT8 *out = (UINT8 *)HelperAllocate(size);
    // The fill value marks bytes that ConfigToBlock left alone, which lets a test see a stray
    // write inside the block too.
    memset(out, 0xEE, size);
    EFI_STRING progress = nullptr;
    *sizeAfter = size;
    EFI_STATUS status = ConfigToBlock(nullptr, text.c_str(), out, sizeAfter, &progress);
    *progressAt = progress == nullptr ? SIZE_MAX : (size_t)(progress - text.c_str());
    // Copied on failure as well, because the refused cases check that the block kept its fill.
    bytes->assign(out, out + size);
    HelperFree(out);
    return status;
  }

  UINT8 *block;
};

TEST_F(ConfigStringsTest, BlockToConfigAnswersEachRequest) {
  const size_t h = Header.size();
  // On success, progress is the header length plus the elements consumed: "&OFFSET=0" is 9
  // characters and "&WIDTH=2" is 8, hence h + 17. On an error it marks the "&" that opens the
  // failing element, or 0 when the header itself is broken. Bytes 0 and 1 come out as VALUE=0100,
  // since the last byte is written first. The wrapping offset matters because FFFFFFFF + 2 is 1 in
  // 32 bits and would pass a plain end check.
  struct Case {
    const char *name;
    std::string request;
    EFI_STATUS status;
    std::string result;  // on success
    size_t progress;
  } cases[] = {
      {"two bytes, last byte first", Header + "&OFFSET=0&WIDTH=2", EFI_SUCCESS,
       Header + "&OFFSET=0&WIDTH=2&VALUE=0100", h + 17},
      {"the element that ends at the block's end", Header + "&OFFSET=22&WIDTH=0002", EFI_SUCCESS,
       Header + "&OFFSET=22&WIDTH=0002&VALUE=2322", h + 21},
      {"one byte past the block's end", Header + "&OFFSET=23&WIDTH=2", EFI_DEVICE_ERROR, "", h},
      {"an offset that wraps", Header + "&OFFSET=FFFFFFFF&WIDTH=2", EFI_DEVICE_ERROR, "", h},
      {"two elements", Header + "&OFFSET=0&WIDTH=1&OFFSET=20&WIDTH=4", EFI_SUCCESS,
       Header + "&OFFSET=0&WIDTH=1&VALUE=00&OFFSET=20&WIDTH=4&VALUE=23222120", h + 35},
      {"the header alone", Header, EFI_SUCCESS, Header, h},
      {"stops at the next configuration", Header + "&OFFSET=1&WIDTH=1&GUID=00", EFI_SUCCESS,
       Header + "&OFFSET=1&WIDTH=1&VALUE=01", h + 17},
      {"width 0", Header + "&OFFSET=0&WIDTH=0", EFI_INVALID_PARAMETER, "", h},
      {"no width", Header + "&OFFSET=0", EFI_INVALID_PARAMETER, "", h},
      {"a second element broken", Header + "&OFFSET=0&WIDTH=1&OFFSET=1", EFI_INVALID_PARAMETER,
       "", h + 17},
      {"nine digits", Header + "&OFFSET=000000001&WIDTH=1", EFI_INVALID_PARAMETER, "", h},
      {"not hex", Header + "&OFFSET=0g&WIDTH=1", EFI_INVALID_PARAMETER, "", h},
      {"a short GUID", "GUID=1cc5&NAME=0041&PATH=7fff0400", EFI_INVALID_PARAMETER, "", 0},
      {"a name digit short", "GUID=1cc535720c80ab4c87ac3b084a6304b1&NAME=004&PATH=00",
       EFI_INVALID_PARAMETER, "", 0},
      {"no PATH", "GUID=1cc535720c80ab4c87ac3b084a6304b1&NAME=0041", EFI_INVALID_PARAMETER, "", 0},
      {"an odd PATH", Header + "0", EFI_INVALID_PARAMETER, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string result;
    size_t progress;
    EXPECT_EQ(ToConfig(c.request, &result, &progress), c.status);
    EXPECT_EQ(progress, c.progress);
    // The expected result applies to successful cases; a refused request must yield an empty
    // string.
    EXPECT_EQ(result, c.status == EFI_SUCCESS ? c.result : "");
  }
}

TEST_F(ConfigStringsTest, BlockToConfigRefusesMissingArguments) {
  std::u16string text = Wide(Header);
  EFI_STRING config = nullptr, progress = nullptr;
  EXPECT_EQ(BlockToConfig(nullptr, text.c_str(), block, BlockSize, nullptr, &progress),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BlockToConfig(nullptr, text.c_str(), block, BlockSize, &config, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BlockToConfig(nullptr, nullptr, block, BlockSize, &config, &progress),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(BlockToConfig(nullptr, text.c_str(), nullptr, BlockSize, &config, &progress),
            EFI_INVALID_PARAMETER);
  // Checked after the last call, so it covers each refusal above that was given config: none of
  // them may hand out a string.
  EXPECT_EQ(config, nullptr);
}

TEST_F(ConfigStringsTest, ConfigToBlockWritesOnlyWhatIsNamed) {
  const size_t h = Header.size();
  // Parentheses matter here: they make four bytes of 0xEE, where braces would make a two-element
  // list.
  const std::vector<UINT8> untouched(4, 0xEE);
  // VALUE is read as a number and stored with its lowest byte first, so 0a0b0c0d becomes 0D 0C 0B
  // 0A, and a lone 1 in a two-byte element becomes 01 00. An element at offset 3 with width 2
  // needs 5 bytes, which is the size reported back for a 4-byte block. The broken second element
  // expects an untouched block although the first element is valid, so the whole string has to be
  // checked before anything is written.
  struct Case {
    const char *name;
    std::string response;
    UINTN size;
    EFI_STATUS status;
    std::vector<UINT8> bytes;
    UINTN sizeAfter;
    size_t progress;  // SIZE_MAX: not checked (undefined after a block too small)
  } cases[] = {
      {"four bytes, last byte first", Header + "&OFFSET=0&WIDTH=4&VALUE=0a0b0c0d", 4, EFI_SUCCESS,
       {0x0D, 0x0C, 0x0B, 0x0A}, 4, h + 32},
      {"a short value fills its element", Header + "&OFFSET=1&WIDTH=2&VALUE=1", 4, EFI_SUCCESS,
       {0xEE, 0x01, 0x00, 0xEE}, 4, h + 25},
      {"ends at the block's end", Header + "&OFFSET=2&WIDTH=2&VALUE=abcd", 4, EFI_SUCCESS,
       {0xEE, 0xEE, 0xCD, 0xAB}, 4, h + 28},
      {"one byte past it", Header + "&OFFSET=3&WIDTH=2&VALUE=abcd", 4, EFI_BUFFER_TOO_SMALL,
       untouched, 5, SIZE_MAX},
      {"a value longer than its width", Header + "&OFFSET=0&WIDTH=2&VALUE=123456", 4,
       EFI_INVALID_PARAMETER, untouched, 4, h},
      {"a broken second element", Header + "&OFFSET=0&WIDTH=1&VALUE=11&OFFSET=1&WIDTH=1", 4,
       EFI_INVALID_PARAMETER, untouched, 4, h + 26},
      {"no value", Header + "&OFFSET=0&WIDTH=1&VALUE=", 4, EFI_INVALID_PARAMETER, untouched, 4, h},
      {"not hex", Header + "&OFFSET=0&WIDTH=1&VALUE=x1", 4, EFI_INVALID_PARAMETER, untouched, 4,
       h},
      {"a broken header", "GUID=00&NAME=&PATH=", 4, EFI_INVALID_PARAMETER, untouched, 4, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<UINT8> bytes;
    UINTN sizeAfter;
    size_t progress;
    EXPECT_EQ(ToBlock(c.response, c.size, &bytes, &sizeAfter, &progress), c.status);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(sizeAfter, c.sizeAfter);
    if (c.progress != SIZE_MAX) EXPECT_EQ(progress, c.progress);
  }
}

TEST_F(ConfigStringsTest, ABlockComesBackWhole) {
  std::string config;
  size_t progress;
  // The widths are hex, so the elements cover 32 + 4 = 36 bytes, the whole block. The resulting
  // text goes into ConfigToBlock unchanged, which checks that both directions agree on digit and
  // byte order.
  ASSERT_EQ(ToConfig(Header + "&OFFSET=0&WIDTH=20&OFFSET=20&WIDTH=4", &config, &progress),
            EFI_SUCCESS);
  std::vector<UINT8> bytes;
  UINTN sizeAfter;
  ASSERT_EQ(ToBlock(config, BlockSize, &bytes, &sizeAfter, &progress), EFI_SUCCESS);
  // The target was filled with 0xEE, so equality shows that all 36 bytes were written.
  EXPECT_EQ(std::vector<UINT8>(bytes.begin(), bytes.end()), std::vector<UINT8>(block, block + 36));
}

TEST_F(ConfigStringsTest, HeaderNamesAndPaths) {
  std::u16string text = Wide(Header);
  ConfigHeader header;
  ASSERT_TRUE(ReadConfigHeader(text.c_str(), &header));
  EXPECT_TRUE(HeaderNameIs(&header, "A"));
  EXPECT_FALSE(HeaderNameIs(&header, "B"));
  // A longer name that begins with the header's name must not match, so the comparison has to
  // cover both ends.
  EXPECT_FALSE(HeaderNameIs(&header, "AA"));
  const UINT8 path[] = {0x7F, 0xFF, 0x04, 0x00};
  EXPECT_TRUE(HeaderPathIs(&header, path, 4));
  // The first three bytes agree, so the length alone must cause the refusal.
  EXPECT_FALSE(HeaderPathIs(&header, path, 3));
  const UINT8 other[] = {0x7F, 0xFF, 0x04, 0x01};
  EXPECT_FALSE(HeaderPathIs(&header, other, 4));
  // The same header with upper-case hex digits has to parse and match the same path bytes.
  std::u16string upper = Wide("GUID=1CC535720C80AB4C87AC3B084A6304B1&NAME=0041&PATH=7FFF0400");
  ASSERT_TRUE(ReadConfigHeader(upper.c_str(), &header));
  EXPECT_TRUE(HeaderPathIs(&header, path, 4));
}

}  // namespace
