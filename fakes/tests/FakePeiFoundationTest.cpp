// The fake PEI Foundation's own checks: exact-size pool with guards, the
// decoy a failed allocation leaves behind, HOB guards, the bounded walk and
// the HOB list's migration.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <cstring>

#include "fakes/FakePeiFoundation.h"

namespace {

using fakes::FakePeiFoundation;
using Service = FakePeiFoundation::Service;

class FakePei : public ::testing::Test {
 protected:
  void *Allocate(UINTN size) {
    void *buffer = nullptr;
    EXPECT_EQ(pei.Table().AllocatePool(pei.PeiServices(), size, &buffer), EFI_SUCCESS);
    return buffer;
  }
  uint8_t *CreateHob(UINT16 length) {
    void *hob = nullptr;
    EXPECT_EQ(pei.Table().CreateHob(pei.PeiServices(), EFI_HOB_TYPE_GUID_EXTENSION, length, &hob),
              EFI_SUCCESS);
    return static_cast<uint8_t *>(hob);
  }
  void *ServicesHobList() {
    void *list = nullptr;
    EXPECT_EQ(pei.Table().GetHobList(pei.PeiServices(), &list), EFI_SUCCESS);
    return list;
  }
  fakes::ProcessorDouble cpu;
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

// Bytes between the length asked and the length recorded (rounding to 8, and
// createHobExtra) are guarded: the last byte asked is free, the next is not.
TEST_F(FakePei, HobWrittenPastTheLengthAskedIsReported) {
  struct Case {
    UINT16 asked;
    uint16_t extra;
    UINT16 recorded;
  } cases[] = {{21, 0, 24}, {17, 0, 24}, {24, 8, 32}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.asked);
    pei.createHobExtra = c.extra;
    uint8_t *hob = CreateHob(c.asked);
    ASSERT_NE(hob, nullptr);
    EXPECT_EQ(reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(hob)->HobLength, c.recorded);
    memset(hob + 8, 0, c.asked - 8);
    pei.CheckGuards();
    uint8_t *past = hob + c.asked;
    *past = 0;
    size_t offset = hob - reinterpret_cast<uint8_t *>(pei.HobList());
    EXPECT_NONFATAL_FAILURE(pei.CheckGuards(),
                            "at list offset " + std::to_string(offset) + " (" +
                                std::to_string(c.asked) + " bytes asked, " +
                                std::to_string(c.recorded) + " recorded) was written past the "
                                "length asked: byte " + std::to_string(c.asked));
    *past = FakePeiFoundation::kHobFill;
  }
}

// The next service call reports it and stops the caller before it walks into
// the damage; the report is made once.
TEST_F(FakePei, OverwrittenEndHobIsReportedOnTheNextServiceCall) {
  uint8_t *hob = CreateHob(32);
  hob[32] = 0;  // the end HOB follows a HOB of a multiple of 8
  EXPECT_NONFATAL_FAILURE(EXPECT_THROW(ServicesHobList(), fakes::BrokenHobList),
                          "the end HOB at list offset 88 was overwritten");
  EXPECT_THROW(ServicesHobList(), fakes::BrokenHobList);
  hob[32] = 0xFF;
}

// A walk that steps past the end of the list faults at once in named memory.
TEST(FakePeiHeaders, AWalkPastTheBufferCrashesWithItsName) {
  fakes::ProcessorDouble cpu;
  FakePeiFoundation pei(cpu);
  // The farthest a step from the buffer's last byte can reach.
  auto *last = reinterpret_cast<volatile uint8_t *>(pei.HobList()) + pei.HobListBytes() - 1 + 0xFFFF;
  EXPECT_DEATH((void)*last, "SIGSEGV at address 0x[0-9a-f]+, offset 0x0000fffe of the space past "
                            "the HOB list's buffer");
}

// A module that overruns the HOB it created damages the header after it: the
// next service call reports that and stops it. Any other damaged header is
// found by the full check.
TEST_F(FakePei, OverwrittenHobHeaderStopsTheNextServiceCall) {
  auto *far = static_cast<EFI_HOB_GENERIC_HEADER *>(pei.AppendHob(EFI_HOB_TYPE_UNUSED, 16));
  uint8_t *created = CreateHob(24);
  auto *next = static_cast<EFI_HOB_GENERIC_HEADER *>(pei.AppendHob(EFI_HOB_TYPE_UNUSED, 16));
  ASSERT_EQ(reinterpret_cast<uint8_t *>(next), created + 24);
  next->Reserved = 7;  // Reserved is not guarded, type and length are
  EFI_BOOT_MODE mode;
  EXPECT_EQ(pei.Table().GetBootMode(pei.PeiServices(), &mode), EFI_SUCCESS);
  next->HobLength = 0;
  EXPECT_NONFATAL_FAILURE(
      EXPECT_THROW(pei.Table().GetBootMode(pei.PeiServices(), &mode), fakes::BrokenHobList),
      "the header of the HOB at list offset 96 (type 0xfffe, length 0x10) was overwritten: type "
      "0xfffe, length 0x0");
  next->HobLength = 16;
  EXPECT_EQ(pei.Table().GetBootMode(pei.PeiServices(), &mode), EFI_SUCCESS);
  far->HobType = 0;
  EXPECT_NONFATAL_FAILURE(pei.CheckGuards(),
                          "the header of the HOB at list offset 56 (type 0xfffe, length 0x10) was "
                          "overwritten: type 0x0, length 0x10");
  far->HobType = EFI_HOB_TYPE_UNUSED;
}

TEST_F(FakePei, DescriptorListWithoutItsEndFlagFailsInsteadOfRunningOn) {
  static EFI_GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  static EFI_PEI_PPI_DESCRIPTOR list[70];
  for (auto &d : list) d = {EFI_PEI_PPI_DESCRIPTOR_PPI, &guid, nullptr};
  list[63].Flags |= EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;  // 64 descriptors are accepted
  EXPECT_EQ(pei.Table().InstallPpi(pei.PeiServices(), list), EFI_SUCCESS);
  EXPECT_EQ(pei.PpiCount(guid), 64u);
  list[63].Flags = EFI_PEI_PPI_DESCRIPTOR_PPI;
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_NONFATAL_FAILURE(status = pei.Table().InstallPpi(pei.PeiServices(), list),
                          "no descriptor with the end-of-list flag among the first 64");
  EXPECT_EQ(status, EFI_INVALID_PARAMETER);
}

// The fake's own walks end with a message on a broken list, never spin; a
// list that ends on the buffer's last byte is whole.
TEST(FakePeiWalk, BrokenListFailsInsteadOfSpinning) {
  fakes::ProcessorDouble cpu;
  FakePeiFoundation pei(cpu, 1024);
  auto *hob = static_cast<EFI_HOB_GENERIC_HEADER *>(pei.AppendHob(EFI_HOB_TYPE_UNUSED, 16));
  ASSERT_EQ(reinterpret_cast<uint8_t *>(hob) - reinterpret_cast<uint8_t *>(pei.HobList()), 56);
  struct Case {
    uint16_t length;
    const char *failure;
  } cases[] = {
      {0, "the HOB at list offset 56 (type 0xfffe) has length 0x0"},
      {4, "has length 0x4: shorter than a header"},
      {1024 - 56, "no end HOB within 1024 bytes"},
      {1024 - 56 + 8, "has length 0x3d0: shorter than a header or past the buffer"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    hob->HobLength = c.length;
    EXPECT_NONFATAL_FAILURE(pei.Hobs(), c.failure);
  }
  hob->HobLength = 1024 - 56 - 8;
  auto *last = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<uint8_t *>(hob) + hob->HobLength);
  *last = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  EXPECT_EQ(pei.Hobs().size(), 3u);
  hob->HobLength = 16;
}

TEST_F(FakePei, MigrationMovesTheListAndTakesTheOldCopyAway) {
  uint8_t *hob = CreateHob(21);
  memset(hob + 8, 0x11, 13);
  auto *phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(pei.HobList());
  EXPECT_EQ(phit->EfiEndOfHobList, reinterpret_cast<uintptr_t>(pei.EndHob()));
  EXPECT_EQ(phit->EfiFreeMemoryBottom, reinterpret_cast<uintptr_t>(pei.EndHob() + 1));
  std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(pei.HobList()),
                              reinterpret_cast<uint8_t *>(pei.EndHob() + 1));

  auto *old = reinterpret_cast<uint8_t *>(pei.MigrateHobList());
  auto *now = reinterpret_cast<uint8_t *>(pei.HobList());
  ASSERT_NE(now, old);
  EXPECT_EQ(ServicesHobList(), now);
  phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(now);
  EXPECT_EQ(phit->EfiMemoryBottom, reinterpret_cast<uintptr_t>(now));
  EXPECT_EQ(phit->EfiMemoryTop, reinterpret_cast<uintptr_t>(now + pei.HobListBytes()));
  EXPECT_EQ(phit->EfiEndOfHobList, reinterpret_cast<uintptr_t>(pei.EndHob()));
  EXPECT_EQ(reinterpret_cast<uint8_t *>(pei.EndHob()), now + before.size() - 8);
  // Apart from the PHIT's addresses the bytes moved unchanged.
  std::vector<uint8_t> after(now, now + before.size());
  for (size_t i = 16; i < 56; ++i) after[i] = before[i];
  EXPECT_EQ(after, before);

  // The guards moved with the list.
  hob = now + (hob - old);
  hob[21] = 0;
  EXPECT_NONFATAL_FAILURE(pei.CheckGuards(), "was written past the length asked: byte 21");
  hob[21] = FakePeiFoundation::kHobFill;
  // The old copy is gone: reading its last byte crashes, and the report says
  // what was touched.
  EXPECT_DEATH((void)*static_cast<volatile uint8_t *>(old + pei.HobListBytes() - 1),
               "CRASHED \\] FakePei.MigrationMovesTheListAndTakesTheOldCopyAway: SIGSEGV at address "
               "0x[0-9a-f]+, offset 0x0003ffff of the HOB list's copy left behind by a migration");
  EXPECT_NE(CreateHob(16), nullptr);
  EXPECT_EQ(pei.GuidHobs(EFI_GUID{}).size(), 0u);
  EXPECT_EQ(pei.Hobs().size(), 4u);
}

}  // namespace
