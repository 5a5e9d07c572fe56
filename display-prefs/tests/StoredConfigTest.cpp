// "PlatformConfig": any stored length and attributes are read within the
// record's 8 bytes; the write is always 8 bytes with attributes 7.
#include "DriverFixture.h"
#include "display-prefs/StoredConfig.h"

namespace {

using fakes::DxeService;

// The services are constructed before every test. Tests that check absolute call counts rely on
// Construct itself neither reading variables nor allocating from the pool.
class StoredConfigTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    Construct();
  }
};

TEST_F(StoredConfigTest, StoredLengthsReadWithinTheRecord) {
  struct Case {
    std::vector<uint8_t> stored;
    uint32_t width, height;
    bool resolution;
  };
  // Values are little-endian and missing bytes read as zero: 20 03 00 00 is 0x320 = 800 with
  // height 0. The resolution bit depends on the length alone: seven bytes give 800 by 600 without
  // it, eight zero bytes give 0 by 0 with it.
  const Case cases[] = {
      {{0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00}, 1024, 768, true},
      {{0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0xEE, 0xEE, 0xEE, 0xEE}, 1024, 768, true},
      {{0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0xEE}, 1024, 768, true},  // one past 8
      {{0x20, 0x03, 0x00, 0x00}, 800, 0, false},
      {{0x20, 0x03, 0x00, 0x00, 0x58, 0x02, 0x00}, 800, 600, false},
      {{0x01}, 1, 0, false},
      {std::vector<uint8_t>(4096, 0xFF), 0xFFFFFFFF, 0xFFFFFFFF, true},
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.stored.size());
    StoreConfig(c.stored);
    // Filled with a pattern so that a short value must clear the bytes it does not supply. The
    // mask starts at 0xFF to show that it is replaced, not added to.
    PlatformConfigRecord record{0xA5A5A5A5, 0xA5A5A5A5};
    UINT64 elements = 0xFF;
    ASSERT_EQ(ReadStoredConfig(&record, &elements), EFI_SUCCESS);
    EXPECT_EQ(record.Width, c.width);
    EXPECT_EQ(record.Height, c.height);
    EXPECT_EQ(elements, c.resolution ? 1u : 0u) << "the resolution is bit 0";
    EXPECT_EQ(platform.LivePoolBlocks(), 0u);
  }
}

TEST_F(StoredConfigTest, OtherAttributesReadLikeAnyOther) {
  // Attributes 3 instead of the 7 that the driver writes; reading does not compare them.
  StoreConfig(Bytes32({640, 480}), EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  PlatformConfigRecord record{};
  UINT64 elements = 0;
  ASSERT_EQ(ReadStoredConfig(&record, &elements), EFI_SUCCESS);
  EXPECT_EQ(record.Width, 640u);
  EXPECT_EQ(elements, ELEMENT_RESOLUTION);
}

TEST_F(StoredConfigTest, FailuresAreReturnedAndLeaveRecordAndMaskUntouched) {
  PlatformConfigRecord record{7, 7};
  UINT64 elements = 7;
  EXPECT_EQ(ReadStoredConfig(&record, &elements), EFI_NOT_FOUND);
  StoreConfig(Bytes32({1024, 768}));
  // Counted from here, the first GetVariable call is the size query and the second the read. The
  // later failure comes when the buffer is already allocated, so it is the one that could leak.
  platform.FailNth(DxeService::GetVariable, 1, EFI_DEVICE_ERROR);
  EXPECT_EQ(ReadStoredConfig(&record, &elements), EFI_DEVICE_ERROR);
  platform.FailNth(DxeService::GetVariable, 2, EFI_DEVICE_ERROR);
  EXPECT_EQ(ReadStoredConfig(&record, &elements), EFI_DEVICE_ERROR);
  EXPECT_EQ(record.Width, 7u);
  EXPECT_EQ(elements, 7u);
  EXPECT_EQ(platform.LivePoolBlocks(), 0u);
}

TEST_F(StoredConfigTest, ReadAllQueriesTheSizeThenReadsIntoABufferOfExactlyThatSize) {
  // An odd length that is not the record's, so rounding up or a fixed 8-byte buffer would show.
  StoreConfig(std::vector<uint8_t>(13, 0x11));
  size_t liveBeforeRead = 0;
  platform.beforeGetVariable = [&](unsigned call) {
    if (call == 2) liveBeforeRead = platform.LivePoolBlocks();  // the read buffer only
  };
  void *value = nullptr;
  UINTN size = 0;
  ASSERT_EQ(VariableReadAll(u"PlatformConfig", &PlatformConfigGuid, &value, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(liveBeforeRead, 1u);
  EXPECT_EQ(platform.PoolBytes(value), 13u);
  // On success the buffer belongs to the caller, who has to free it.
  PoolFree(value);
}

TEST_F(StoredConfigTest, ReadAllWithoutTheVariableAllocatesNothing) {
  // Starts non-null, and size starts at 99, so the checks prove that both outputs are reset on
  // failure.
  void *value = &value;
  UINTN size = 99;
  EXPECT_EQ(VariableReadAll(u"PlatformConfig", &PlatformConfigGuid, &value, &size), EFI_NOT_FOUND);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(platform.Calls(DxeService::AllocatePool), 0u);
  EXPECT_EQ(platform.Calls(DxeService::GetVariable), 1u);
}

// Only EFI_BUFFER_TOO_SMALL from the size query leads on to the read: a
// success or a warning there is returned as it is, with nothing allocated.
TEST_F(StoredConfigTest, ReadAllReadsOnlyAfterBufferTooSmall) {
  StoreConfig(Bytes32({1024, 768}));
  // The warning has a similar name but no error bit, so neither it nor a plain success may be
  // taken for the expected error.
  for (EFI_STATUS status : {EFI_SUCCESS, EFI_WARN_BUFFER_TOO_SMALL, EFI_DEVICE_ERROR}) {
    SCOPED_TRACE(status);
    platform.FailNth(DxeService::GetVariable, 1, status);
    const unsigned reads = platform.Calls(DxeService::GetVariable);
    void *value = &value;
    UINTN size = 99;
    EXPECT_EQ(VariableReadAll(u"PlatformConfig", &PlatformConfigGuid, &value, &size), status);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(size, 0u);
    // One call only: the size query was made and no read followed it.
    EXPECT_EQ(platform.Calls(DxeService::GetVariable), reads + 1);
    EXPECT_EQ(platform.Calls(DxeService::AllocatePool), 0u);
  }
}

// A variable that shrank between the two reads: the size is the second one's.
TEST_F(StoredConfigTest, VariableShrinkingBetweenTheTwoReadsGivesTheSecondSize) {
  StoreConfig(std::vector<uint8_t>(12, 1));
  platform.beforeGetVariable = [&](unsigned call) {
    if (call == 2) StoreConfig(Bytes32({1024, 768}));
  };
  void *value = nullptr;
  UINTN size = 0;
  ASSERT_EQ(VariableReadAll(u"PlatformConfig", &PlatformConfigGuid, &value, &size), EFI_SUCCESS);
  EXPECT_EQ(size, 8u);
  // The block keeps the 12 bytes of the first answer while only 8 are valid, so a caller must go
  // by the returned size.
  EXPECT_EQ(platform.PoolBytes(value), 12u);
  EXPECT_EQ(memcmp(value, Bytes32({1024, 768}).data(), 8), 0);
  PoolFree(value);
}

TEST_F(StoredConfigTest, VariableGrowingBetweenTheTwoReadsFreesTheBuffer) {
  StoreConfig(Bytes32({1024, 768}));
  platform.beforeGetVariable = [&](unsigned call) {
    // The buffer was sized for 8 bytes and 12 no longer fit. The read is not repeated; the error
    // goes to the caller with a null pointer and the block freed.
    if (call == 2) StoreConfig(std::vector<uint8_t>(12, 1));
  };
  void *value = &value;
  UINTN size = 0;
  EXPECT_EQ(VariableReadAll(u"PlatformConfig", &PlatformConfigGuid, &value, &size),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(platform.LivePoolBlocks(), 0u);
}

// A variable service that reports success with a larger size than the buffer
// it filled (here: 4 bytes asked, 8 claimed).
EFI_STATUS EFIAPI OverclaimingGetVariable(const CHAR16 *, const EFI_GUID *, UINT32 *, UINTN *size,
                                          void *data) {
  // A null data pointer marks the size query; the real read passes the buffer.
  if (data == nullptr) {
    *size = 4;
    return EFI_BUFFER_TOO_SMALL;
  }
  // Only 4 bytes are written, as many as the buffer holds, before 8 are claimed.
  memset(data, 0x11, 4);
  *size = 8;
  return EFI_SUCCESS;
}

TEST_F(StoredConfigTest, ReadIsBoundedByTheBufferWhateverSizeTheServiceClaims) {
  platform.RuntimeServices().GetVariable = OverclaimingGetVariable;
  PlatformConfigRecord record{};
  UINT64 elements = 0;
  ASSERT_EQ(ReadStoredConfig(&record, &elements), EFI_SUCCESS);
  // The four real bytes fill the width. Copying the claimed 8 would read past the 4-byte block,
  // and the height would not be a reliable 0.
  EXPECT_EQ(record.Width, 0x11111111u);
  EXPECT_EQ(record.Height, 0u);
  EXPECT_EQ(elements, 0u) << "only 4 bytes were really read";
}

TEST_F(StoredConfigTest, ReadBufferAllocationFailureIsAnAssertionThenOutOfResources) {
  cpu.releaseHalt = true;
  StoreConfig(Bytes32({1024, 768}));
  platform.FailNth(DxeService::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  PlatformConfigRecord record{};
  UINT64 elements = 0;
  // With the halt released the code goes on past the assertion, and the null buffer must end in an
  // error status rather than a read through it.
  EXPECT_EQ(ReadStoredConfig(&record, &elements), EFI_OUT_OF_RESOURCES);
  EXPECT_NE(Console().find("): *Value != ((void *) 0)\r\n"), std::string::npos) << Console();
}

TEST_F(StoredConfigTest, WriteStoresEightBytesWithAttributesSeven) {
  // A longer value is stored first, so the check below proves that the write replaces it whole and
  // leaves no tail of 0xEE.
  StoreConfig(std::vector<uint8_t>(12, 0xEE));
  ASSERT_EQ(WriteStoredConfig(800, 600), EFI_SUCCESS);
  auto stored = StoredConfig();
  ASSERT_TRUE(stored);
  // Non-volatile 1, boot service access 2 and runtime access 4.
  EXPECT_EQ(stored->attributes, 7u);
  EXPECT_EQ(stored->data, Bytes32({800, 600}));
}

TEST_F(StoredConfigTest, WriteRefusedForOtherStoredAttributesReturnsThatStatus) {
  StoreConfig(Bytes32({640, 480}), EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  // The variable exists with attributes 3 and the write asks for 7, which the variable service
  // refuses. The old value stays as it was.
  EXPECT_EQ(WriteStoredConfig(800, 600), EFI_INVALID_PARAMETER);
  EXPECT_EQ(StoredConfig()->data, Bytes32({640, 480}));
  // A single call shows that the refused write is neither retried nor preceded by a delete.
  ASSERT_EQ(platform.setVariableCalls.size(), 1u);
  EXPECT_EQ(platform.setVariableCalls[0].attributes, 7u);
}

}  // namespace
