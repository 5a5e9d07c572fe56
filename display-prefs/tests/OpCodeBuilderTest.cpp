// The opcode buffer and the opcodes it emits, byte for byte.
#include <cstring>

#include "DriverFixture.h"
#include "display-prefs/OpCodeBuilder.h"

namespace {

using fakes::DxeService;

// The services are constructed before the handle is made, because the builder takes its storage
// from the pool. Each test then starts with an empty handle of its own; a test that needs a second
// one makes it and frees it itself.
class OpCodeBuilderTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Construct();
    handle = OpCodeHandleNew();
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp failed, and freeing a null handle is itself
    // an assertion, hence the check.
    if (handle != nullptr) OpCodeHandleFree(handle);
    DriverTest::TearDown();
  }
  // Stops at Used, so the unused rest of the capacity stays out of the comparison.
  std::vector<uint8_t> Contents(const OpCodeHandle *h) const {
    return {h->Bytes, h->Bytes + h->Used};
  }
  OpCodeHandle *handle = nullptr;
};

TEST_F(OpCodeBuilderTest, NewHandleHas512BytesAndNothingUsed) {
  EXPECT_EQ(handle->Capacity, 512u);
  EXPECT_EQ(handle->Used, 0u);
  EXPECT_EQ(platform.PoolBytes(handle->Bytes), 512u);
}

TEST_F(OpCodeBuilderTest, LabelOneIsTheGuidOpcodeWithKindAndNumber) {
  // 0x15 is the length with the scope bit clear: 2 header bytes, 16 of GUID, 1 of kind and 2 of
  // number make 21.
  ASSERT_NE(EmitGuidLabel(handle, 1), nullptr);
  EXPECT_EQ(Contents(handle),
            (std::vector<uint8_t>{0x5F, 0x15, 0x35, 0x17, 0x0B, 0x0F, 0xA0, 0x87, 0x93, 0x41, 0xB2,
                                  0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE, 0x00, 0x01, 0x00}));
}

TEST_F(OpCodeBuilderTest, OptionWithTextElevenAndValueTwo) {
  // The value is wider than the 4 bytes the option holds, so only its low half is emitted:
  // 0x100000002 becomes 02 00 00 00.
  ASSERT_NE(EmitOneOfOption(handle, 11, 0x100000002ull), nullptr);
  EXPECT_EQ(Contents(handle),
            (std::vector<uint8_t>{0x09, 0x0A, 0x0B, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00, 0x00}));
}

TEST_F(OpCodeBuilderTest, OneOfEnclosesItsOptionsAndEndsWithEnd) {
  OpCodeHandle *options = OpCodeHandleNew();
  ASSERT_NE(EmitOneOfOption(options, 11, 0), nullptr);
  ASSERT_NE(EmitOneOfOption(options, 12, 1), nullptr);
  EmitEnd(handle);  // the one-of does not start the buffer
  UINT8 *oneOf = EmitOneOf(handle, 2, 1, 32, 7, 8, 0, EFI_IFR_NUMERIC_SIZE_4, options);
  ASSERT_EQ(oneOf, handle->Bytes + 2);
  // Behind the END, 0x9A is the scope bit 0x80 plus the length 26. Prompt 7, help 8, question 2,
  // store 1 and offset 32 follow, low byte first.
  std::vector<uint8_t> expected = {0x29, 0x02, 0x05, 0x9A, 0x07, 0x00, 0x08, 0x00,
                                   0x02, 0x00, 0x01, 0x00, 0x20, 0x00, 0x00, 0x02};
  // Minimum, maximum and step, 4 bytes each, bring the 14 bytes so far to 26.
  expected.insert(expected.end(), 12, 0x00);
  // The two 10-byte options are copied in behind the header, and the last END closes the scope
  // that the one-of opened.
  expected.insert(expected.end(), {0x09, 0x0A, 0x0B, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                                   0x09, 0x0A, 0x0C, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00,
                                   0x29, 0x02});
  EXPECT_EQ(Contents(handle), expected);
  EXPECT_EQ(options->Used, 20u) << "the options handle is left unchanged";
  OpCodeHandleFree(options);
}

TEST_F(OpCodeBuilderTest, GrowthKeepsTheBytesAndZeroFillsTheRest) {
  // Fills the first block exactly, so the single byte asked for next has to grow it. The non-zero
  // pattern tells copied bytes from zero fill.
  UINT8 *first = OpCodeHandleReserve(handle, 512);
  memset(first, 0x5A, 512);
  UINT8 *next = OpCodeHandleReserve(handle, 1);
  EXPECT_EQ(handle->Capacity, 512u + 1 + 512);
  EXPECT_EQ(handle->Used, 513u);
  EXPECT_EQ(next, handle->Bytes + 512);
  for (size_t i = 0; i < 512; i++) ASSERT_EQ(handle->Bytes[i], 0x5A) << i;
  for (size_t i = 512; i < handle->Capacity; i++) ASSERT_EQ(handle->Bytes[i], 0x00) << i;
}

TEST_F(OpCodeBuilderTest, StorageGrowsOnlyWhenTheRequestDoesNotFit) {
  struct Case {
    UINTN used, size;
    UINTN capacity;  // afterwards
  };
  // Growth happens only when used + size exceeds the capacity, and then adds the request plus 512
  // spare bytes: 500 + 13 = 513 does not fit, so 512 becomes 1037.
  const Case cases[] = {
      {0, 512, 512},                // exactly full
      {500, 12, 512},               // exactly full from part-way
      {500, 13, 512 + 13 + 512},    // one byte over
      {0, 513, 512 + 513 + 512},    // one byte over at once
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.used << " used, " << c.size << " asked");
    OpCodeHandle *h = OpCodeHandleNew();
    if (c.used != 0) OpCodeHandleReserve(h, c.used);
    UINT8 *before = h->Bytes;
    UINT8 *at = OpCodeHandleReserve(h, c.size);
    EXPECT_EQ(h->Capacity, c.capacity);
    EXPECT_EQ(h->Used, c.used + c.size);
    EXPECT_EQ(at, h->Bytes + c.used);
    // An opcode address taken before a growing reserve points into the old block and must not be
    // used afterwards.
    EXPECT_EQ(h->Bytes == before, c.capacity == 512) << "moved only when it grew";
    EXPECT_EQ(platform.PoolBytes(h->Bytes), c.capacity);
    OpCodeHandleFree(h);
  }
}

TEST_F(OpCodeBuilderTest, OpcodeLengthReaches127WithAndWithoutScope) {
  uint8_t body[127];
  memset(body, 0x33, sizeof body);
  // The length has 7 bits, so 124 + 3 = 127 is the largest that fits; the scope flag is the eighth
  // bit of the same byte.
  UINT8 *open = EmitOpCode(handle, body, EFI_IFR_GUID_OP, 124, 3, 1);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open[1], 0xFF) << "length 127 and the scope bit";
  UINT8 *flat = EmitOpCode(handle, body, EFI_IFR_GUID_OP, 127, 0, 0);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat[1], 0x7F);
  EXPECT_EQ(flat[126], 0x33) << "the whole template is copied";
  EXPECT_EQ(handle->Used, 254u);
  EXPECT_EQ(Console(), "");
}

TEST_F(OpCodeBuilderTest, LabelNumberKeepsBothBytes) {
  ASSERT_NE(EmitGuidLabel(handle, 0xABCD), nullptr);
  ASSERT_EQ(handle->Used, 21u);
  EXPECT_EQ(handle->Bytes[18], 0x00);
  EXPECT_EQ(handle->Bytes[19], 0xCD);
  EXPECT_EQ(handle->Bytes[20], 0xAB);
}

TEST_F(OpCodeBuilderTest, OneOfReturnsItsAddressAfterTheStorageMoved) {
  OpCodeHandle *options = OpCodeHandleNew();
  // 60 options of 10 bytes make the one-of need 26 + 600 + 2 = 628 bytes, more than a new handle
  // holds, so the storage moves during the call.
  for (int i = 0; i < 60; i++) EmitOneOfOption(options, (EFI_STRING_ID)(20 + i), i);
  ASSERT_EQ(options->Used, 600u);
  UINT8 *before = handle->Bytes;
  UINT8 *oneOf = EmitOneOf(handle, 2, 1, 32, 7, 8, 0, EFI_IFR_NUMERIC_SIZE_4, options);
  EXPECT_NE(handle->Bytes, before);
  EXPECT_EQ(oneOf, handle->Bytes);
  EXPECT_EQ(oneOf[0], EFI_IFR_ONE_OF_OP);
  EXPECT_EQ(handle->Used, 26u + 600 + 2);
  OpCodeHandleFree(options);
}

TEST_F(OpCodeBuilderTest, FailedGrowthIsAnAssertionThenNullWithTheOldStorageKept) {
  cpu.releaseHalt = true;
  // Leaves one byte free while END needs two, so even the smallest opcode must grow the storage.
  OpCodeHandleReserve(handle, 511);
  UINT8 *kept = handle->Bytes;
  platform.FailFrom(DxeService::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(EmitEnd(handle), nullptr);
  EXPECT_EQ(EmitOneOfOption(handle, 1, 1), nullptr);
  EXPECT_NE(Console().find("): Buffer != ((void *) 0)\r\n"), std::string::npos) << Console();
  EXPECT_EQ(handle->Bytes, kept);
  EXPECT_EQ(handle->Used, 511u);
  EXPECT_EQ(handle->Capacity, 512u);
}

TEST_F(OpCodeBuilderTest, OversizedOpcodeIsAnAssertion) {
  uint8_t big[128] = {};
  // 120 + 8 = 128 no longer fits in 7 bits. The check comes before any space is reserved, so Used
  // stays 0.
  EXPECT_THROW(EmitOpCode(handle, big, EFI_IFR_GUID_OP, 120, 8, 0), fakes::Halted);
  EXPECT_NE(Console().find("(OpCodeSize + ExtensionSize) <= 0x7F"), std::string::npos);
  EXPECT_EQ(handle->Used, 0u);
}

TEST_F(OpCodeBuilderTest, NullHandleIsAnAssertionThatNamesTheHandle) {
  cpu.releaseHalt = true;
  EXPECT_EQ(OpCodeHandleReserve(nullptr, 1), nullptr);
  OpCodeHandleFree(nullptr);
  const std::string report = "): OpCodeHandle != ((void *) 0)\r\n";
  size_t first = Console().find(report);
  ASSERT_NE(first, std::string::npos) << Console();
  // Searching on from the first hit proves two reports, one from the reserve and one from the
  // free.
  EXPECT_NE(Console().find(report, first + 1), std::string::npos) << Console();
}

TEST_F(OpCodeBuilderTest, NewHandleReportsEitherAllocationFailureWithoutALeak) {
  // A new handle takes two allocations. When the second fails, the first must be given back, so
  // the live count is compared with what it was before the call.
  for (unsigned nth : {1u, 2u}) {
    platform.FailNth(DxeService::AllocatePool, nth, EFI_OUT_OF_RESOURCES);
    size_t live = platform.LivePoolBlocks();
    EXPECT_EQ(OpCodeHandleNew(), nullptr) << nth;
    EXPECT_EQ(platform.LivePoolBlocks(), live);
  }
}

}  // namespace
