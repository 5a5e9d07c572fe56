// The fake PEI Foundation's own checks: exact-size pool with guards, the
// decoy a failed allocation leaves behind.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <cstring>

#include "testbed/FakePeiFoundation.h"

namespace {

using testbed::FakePeiFoundation;
using Service = FakePeiFoundation::Service;

class FakePei : public ::testing::Test {
 protected:
  void *Allocate(UINTN size) {
    void *buffer = nullptr;
    EXPECT_EQ(pei.Table().AllocatePool(pei.PeiServices(), size, &buffer), EFI_SUCCESS);
    return buffer;
  }
  testbed::ProcessorDouble cpu;
  FakePeiFoundation pei{cpu};
};

TEST_F(FakePei, PoolBlocksHaveTheSizeAskedAndKeepIt) {
  auto *a = static_cast<uint8_t *>(Allocate(20));
  auto *b = static_cast<uint8_t *>(Allocate(0));
  ASSERT_EQ(pei.poolBlocks(), 2u);
  EXPECT_EQ(pei.Pool()[0].data, a);
  EXPECT_EQ(pei.Pool()[0].size, 20u);
  EXPECT_EQ(pei.Pool()[1].data, b);
  EXPECT_EQ(pei.Pool()[1].size, 0u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(a[i], FakePeiFoundation::kPoolFill);
  memset(a, 0x11, 20);  // the last byte asked is the block's own
  pei.CheckGuards();
}

// A write one byte past the size asked fails the test that made it, naming the
// block; the plain build sees it at the next check, the sanitizer at once.
TEST_F(FakePei, PoolWritePastTheEndIsReported) {
  Allocate(8);
  auto *b = static_cast<uint8_t *>(Allocate(20));
#ifdef TESTBED_ASAN
  EXPECT_DEATH(b[20] = 0, "heap-buffer-overflow");
#else
  b[20] = 0x42;
  EXPECT_NONFATAL_FAILURE(pei.CheckGuards(),
                          "pool block 2 of 2 (20 bytes at 0x");
  b[20] = FakePeiFoundation::kGuardFill;  // reported once, not again at teardown
  b[21] = 0x42;
  pei.CheckGuards();
  b[21] = FakePeiFoundation::kGuardFill;
#endif
}

#ifndef TESTBED_ASAN
TEST_F(FakePei, PoolOverrunIsSeenByTheNextServiceCall) {
  auto *b = static_cast<uint8_t *>(Allocate(12));
  b[12 + FakePeiFoundation::kPoolGuard - 1] = 0;
  EFI_BOOT_MODE mode;
  EXPECT_NONFATAL_FAILURE(pei.Table().GetBootMode(pei.PeiServices(), &mode),
                          "was written past its end: byte 27 is 0x0");
}
#endif

TEST_F(FakePei, FailedAllocationsLeaveTheDecoyOnlyWhenAsked) {
  pei.FailNth(Service::AllocatePool, 1, EFI_OUT_OF_RESOURCES);
  pei.FailNth(Service::AllocatePool, 2, EFI_OUT_OF_RESOURCES);
  pei.FailNth(Service::CreateHob, 1, EFI_OUT_OF_RESOURCES);
  void *buffer = &buffer;
  EXPECT_EQ(pei.Table().AllocatePool(pei.PeiServices(), 16, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, &buffer) << "untouched unless failureSetsBuffer";
  pei.failureSetsBuffer = true;
  EXPECT_EQ(pei.Table().AllocatePool(pei.PeiServices(), 16, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, pei.Decoy());
  void *hob = nullptr;
  EXPECT_EQ(pei.Table().CreateHob(pei.PeiServices(), EFI_HOB_TYPE_GUID_EXTENSION, 32, &hob),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(hob, pei.Decoy());
  EXPECT_EQ(pei.poolBlocks(), 0u);
  pei.CheckGuards();
}

TEST_F(FakePei, WritingTheDecoyIsReported) {
  auto *decoy = static_cast<uint8_t *>(pei.Decoy());
#ifdef TESTBED_ASAN
  EXPECT_DEATH(decoy[FakePeiFoundation::kDecoyBytes - 1] = 0, "use-after-poison");
#else
  decoy[FakePeiFoundation::kDecoyBytes - 1] = 0;
  EXPECT_NONFATAL_FAILURE(pei.CheckGuards(), "was written at byte 4095");
#endif
}

}  // namespace
