// The lock box reader against the store at 0x806000.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

#include "support/Debug.h"
#include "fakes/ProcessorDouble.h"
#include "wakeup/tests/PlatformMemory.h"

namespace wakeup_test {
namespace {

// A search for kTagA has to compare all 16 bytes: kTagB agrees with it in the first eight and
// kTagC in the last eight.
constexpr EFI_GUID kTagA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr EFI_GUID kTagB = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};  // differs in the second half
constexpr EFI_GUID kTagC = {0xCCCCCCCC, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};  // differs in the first half

// The tests put records into the store with mem.Add and read them back in two ways: RestoreLockBox
// finds one by its tag and copies it to a buffer or to its home address, and
// RestoreAllLockBoxInPlace walks the slots and copies each box marked for it. Both stop at the
// first slot with Length 0 or at the end of the slots. Where a stray access is the question,
// FirstFaultingAccess runs the call and gives the faulting address, or 0 if there was none.
class LockBoxTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test touches memory that was not
  // mapped. The attach comes after it, since it reads the store.
  void SetUp() override {
    mDebugPort = {};
    cpu.cpuid[1] = {};
    ASSERT_TRUE(mem.ready());
    LockBoxStoreAttach();
  }
  // A copy of the whole store, for comparing it before and after a call.
  std::vector<uint8_t> StoreBytes() const {
    auto *p = PlatformMemory::At(LOCK_BOX_STORE_BASE);
    return {p, p + LOCK_BOX_STORE_SIZE};
  }
  fakes::ProcessorDouble cpu;
  PlatformMemory mem;
  const uint8_t payload[12] = {'s', 'a', 'v', 'e', 'd', ' ', 'c', 'o', 'p', 'y', '!', '!'};
};

// The slots begin 12 bytes into the store. 0x806FDC - 0x80600C is 4048 bytes, which is 92 slots of
// 44 bytes, and leaves 36 bytes up to the end of the page.
TEST_F(LockBoxTest, AttachBindsTheSlotsAndStampsAnUnsignedStoreWithoutClearingIt) {
  EXPECT_EQ(mLockBoxStore.FirstRecord, 0x80600Cu);
  EXPECT_EQ(mLockBoxStore.RecordsEnd, 0x806FDCu);

  // Any content without the signature will do; 0xCC throughout makes each changed byte visible.
  mem.store.Fill(0xCC);
  std::vector<uint8_t> before = StoreBytes();
  EXPECT_EQ(LockBoxStoreAttach(), EFI_SUCCESS);
  std::vector<uint8_t> after = StoreBytes();
  // Stored with the low byte first, this number reads as the letters checked in the next line.
  EXPECT_EQ(*PlatformMemory::At<uint32_t>(LOCK_BOX_STORE_BASE), 0x5347424Cu);
  EXPECT_EQ(memcmp(&after[0], "LBGS", 4), 0);
  EXPECT_TRUE(std::equal(before.begin() + 4, before.end(), after.begin() + 4));
}

// SetUp has already attached once, so the signature is in place. With the store read-only, even a
// write of the same value would fault, which comparing bytes could not show.
TEST_F(LockBoxTest, AttachWritesNothingToASignedStore) {
  mprotect(PlatformMemory::At(LOCK_BOX_STORE_BASE), LOCK_BOX_STORE_SIZE, PROT_READ);
  uint32_t fault = fakes::FirstFaultingAccess([](void *) { LockBoxStoreAttach(); }, nullptr);
  // Write access has to come back before anything else uses the store.
  mprotect(PlatformMemory::At(LOCK_BOX_STORE_BASE), LOCK_BOX_STORE_SIZE, PROT_READ | PROT_WRITE);
  EXPECT_EQ(fault, 0u);
}

// Buffer and size go together: both given means a copy to the buffer, both null an in-place
// restore. The box allows the in-place restore, so the error can only come from the argument
// check. Neither the size, the buffer nor the store is changed.
TEST_F(LockBoxTest, ExactlyOneNullOfThePairIsAnInvalidParameter) {
  mem.Add(kTagA, 0, payload, sizeof payload, true);
  uint8_t buffer[16] = {};
  UINTN size = sizeof buffer;
  std::vector<uint8_t> store = StoreBytes();
  EXPECT_EQ(RestoreLockBox(&kTagA, buffer, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RestoreLockBox(&kTagA, nullptr, &size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(size, sizeof buffer);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(StoreBytes(), store);
}

TEST_F(LockBoxTest, SearchStopsAtTheEndOfAFullStore) {
  // 92 used slots, none with the tag. The 36 bytes behind the last slot hold
  // what a 93rd slot would start with: the tag and a non-zero Length. Its
  // Flags would lie past the store's page.
  for (unsigned i = 0; i < LOCK_BOX_RECORD_COUNT; ++i) mem.Add(i % 2 ? kTagB : kTagC, 0, payload, 4, false);
  auto *beyond = PlatformMemory::At<uint8_t>(LOCK_BOX_RECORDS_END);
  const uint64_t savedAt = kSavedArea;
  const uint32_t length = 4;
  memcpy(beyond, &kTagA, sizeof kTagA);
  memcpy(beyond + __builtin_offsetof(LockBoxRecord, SavedAt), &savedAt, sizeof savedAt);
  memcpy(beyond + __builtin_offsetof(LockBoxRecord, Length), &length, sizeof length);
  uint64_t value = 0;
  UINTN size = sizeof value;
  EXPECT_EQ(RestoreLockBox(&kTagA, &value, &size), EFI_NOT_FOUND);
  EXPECT_EQ(value, 0u);
  // Static, so that a lambda without captures can reach it. It is preset to a status the call is
  // not expected to give, so a leftover value cannot pass for success.
  static EFI_STATUS status;
  status = EFI_ABORTED;
  EXPECT_EQ(fakes::FirstFaultingAccess([](void *) { status = RestoreAllLockBoxInPlace(); }, nullptr), 0u);
  EXPECT_EQ(status, EFI_SUCCESS);
}

TEST_F(LockBoxTest, TheLastOfTheNinetyTwoSlotsIsSearchedAndRestored) {
  // 91 used slots without the tag, then the tag in the 92nd, marked in place.
  for (unsigned i = 0; i + 1 < LOCK_BOX_RECORD_COUNT; ++i) mem.Add(i % 2 ? kTagB : kTagC, 0, payload, 4, false);
  // The last slot starts at 0x806FDC - 44 = 0x806FB0. An end test that is one slot short would
  // miss it in both readers.
  const uint32_t home = kRamBase + 0x400;
  ASSERT_EQ(reinterpret_cast<uintptr_t>(mem.Add(kTagA, home, payload, sizeof payload, true)),
            LOCK_BOX_RECORDS_END - sizeof(LockBoxRecord));
  uint8_t buffer[sizeof payload] = {};
  UINTN size = sizeof buffer;
  EXPECT_EQ(RestoreLockBox(&kTagA, buffer, &size), EFI_SUCCESS);
  EXPECT_EQ(memcmp(buffer, payload, sizeof payload), 0);
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
  EXPECT_EQ(memcmp(PlatformMemory::At(home), payload, sizeof payload), 0);
}

// The other 63 bits must not matter: all of them set without bit 0 still refuses, and so does bit
// 32, the lowest bit of the upper half. A refusal is an error for the single restore but only a
// skipped box for the restore of all.
TEST_F(LockBoxTest, OnlyBitZeroOfTheFlagsAllowsAnInPlaceRestore) {
  struct Case {
    uint64_t flags;
    bool inPlace;
  } cases[] = {{0x1, true}, {0xFFFFFFFFFFFFFFFFull, true}, {0x8000000000000001ull, true},
               {0x2, false}, {0xFFFFFFFFFFFFFFFEull, false}, {0x100000000ull, false}};
  const uint32_t home = kRamBase + 0x500;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    // Starts again at the first slot, so each case overwrites the record of the one before.
    mem.used = 0;
    memset(PlatformMemory::At(home), 0, sizeof payload);
    mem.Add(kTagA, home, payload, sizeof payload, false)->Flags = c.flags;
    EXPECT_EQ(RestoreLockBox(&kTagA, nullptr, nullptr), c.inPlace ? EFI_SUCCESS : EFI_WRITE_PROTECTED);
    EXPECT_EQ(memcmp(PlatformMemory::At(home), payload, sizeof payload) == 0, c.inPlace);
    // Cleared a second time, so that the next call is judged by its own copy and not by the one
    // above.
    memset(PlatformMemory::At(home), 0, sizeof payload);
    EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
    EXPECT_EQ(memcmp(PlatformMemory::At(home), payload, sizeof payload) == 0, c.inPlace);
  }
}

// Slots are used from the front without gaps, so Length 0 ends the search. The middle slot has the
// right tag but does not count, and the valid third one is not reached.
TEST_F(LockBoxTest, AnUnusedSlotHidesTheRecordsBehindIt) {
  mem.Add(kTagB, 0, payload, 4, false);
  mem.Add(kTagA, 0, payload, 0, false);  // never used: Length 0
  mem.Add(kTagA, 0, payload, 4, false);
  uint64_t value = 0;
  UINTN size = sizeof value;
  EXPECT_EQ(RestoreLockBox(&kTagA, &value, &size), EFI_NOT_FOUND);
  EXPECT_EQ(value, 0u);
}

// The first two slots each match half of the tag and are passed over. The third gives 0x01010101;
// a search that took the last match would give 0x02020202.
TEST_F(LockBoxTest, TheFirstMatchingSlotWinsAndAHalfMatchIsNoMatch) {
  const uint8_t first[4] = {1, 1, 1, 1}, second[4] = {2, 2, 2, 2};
  mem.Add(kTagB, 0, payload, 4, false);
  mem.Add(kTagC, 0, payload, 4, false);
  mem.Add(kTagA, 0, first, 4, false);
  mem.Add(kTagA, 0, second, 4, false);
  uint32_t value = 0;
  UINTN size = sizeof value;
  EXPECT_EQ(RestoreLockBox(&kTagA, &value, &size), EFI_SUCCESS);
  EXPECT_EQ(value, 0x01010101u);
}

// On return the size is the stored length, 12, whether or not the copy was made, so a caller whose
// buffer was too small learns what to allocate. With 20 going in, 12 bytes are copied and the rest
// of the buffer is left alone.
TEST_F(LockBoxTest, DestinationSizeIsInAndOut) {
  mem.Add(kTagA, 0, payload, sizeof payload, false);
  struct Case {
    UINTN sizeIn;
    EFI_STATUS status;
    bool copied;
  } cases[] = {{12, EFI_SUCCESS, true}, {20, EFI_SUCCESS, true}, {11, EFI_BUFFER_TOO_SMALL, false},
               {0, EFI_BUFFER_TOO_SMALL, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sizeIn);
    uint8_t buffer[24];
    memset(buffer, 0xEE, sizeof buffer);
    UINTN size = c.sizeIn;
    EXPECT_EQ(RestoreLockBox(&kTagA, buffer, &size), c.status);
    EXPECT_EQ(size, 12u);
    if (c.copied) {
      EXPECT_EQ(memcmp(buffer, payload, 12), 0);
    }
    // Starts behind the copied bytes, or at 0 when nothing may have been copied.
    for (unsigned i = c.copied ? 12 : 0; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
  }
}

// Four bytes go into an eight-byte variable and the upper four keep what the caller had there. A
// caller reading a pointer this way must clear it first, or the result mixes old and new bytes.
TEST_F(LockBoxTest, AShortPointerLockBoxFillsOnlyTheLowBytes) {
  const uint32_t low = 0x00ABCDEF;
  mem.Add(kTagA, 0, &low, 4, false);
  uint64_t address = 0;
  UINTN size = sizeof address;
  EXPECT_EQ(RestoreLockBox(&kTagA, &address, &size), EFI_SUCCESS);
  EXPECT_EQ(address, 0x00ABCDEFull);
  EXPECT_EQ(size, 4u);
}

// Both boxes have the same home, so only the flag separates the refused restore from the one that
// copies.
TEST_F(LockBoxTest, InPlaceRestoreNeedsTheFlag) {
  const uint32_t home = kRamBase + 0x100;
  mem.Add(kTagA, home, payload, sizeof payload, false);
  EXPECT_EQ(RestoreLockBox(&kTagA, nullptr, nullptr), EFI_WRITE_PROTECTED);
  EXPECT_EQ(*PlatformMemory::At<uint32_t>(home), 0u);

  mem.Add(kTagB, home, payload, sizeof payload, true);
  EXPECT_EQ(RestoreLockBox(&kTagB, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(memcmp(PlatformMemory::At(home), payload, sizeof payload), 0);
  EXPECT_EQ(*PlatformMemory::At(home + sizeof payload), 0u);
}

// The top page of a 32-bit address space cannot be mapped by a test process:
// a range that is accepted shows itself by the fault of the copy's first write.
struct BoundaryCase {
  uint64_t home;
  uint32_t length;
  bool accepted;
};
// The rule is home + length <= 0x100000000, worked out so that it cannot wrap. The first row
// reaches exactly that sum and is accepted; the last sums to 0x10 in 64 bits and must still be
// refused.
constexpr BoundaryCase kBoundaryCases[] = {
    {0xFFFFF000ull, 0x1000, true},            // last byte 0xFFFFFFFF
    {0xFFFFFFFFull, 1, true},                 // the top byte alone
    {0xFFFFF000ull, 0x1001, false},           // one byte past 4 GiB
    {0x100000000ull, 1, false},               // starts at 4 GiB
    {0x1000FFFFF000ull, 0x10, false},         // low half looks fine
    {0xFFFFFFFFFFFFFFF0ull, 0x20, false},     // 64-bit sum wraps to a small value
};

TEST_F(LockBoxTest, HomeRangesMustEndBelowFourGiB) {
  for (const BoundaryCase &c : kBoundaryCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.home << "+" << c.length);
    // Each case reuses the first slot and the start of the saved area, so that one record is in
    // the store at a time.
    mem.used = 0;
    mem.nextSaved = kSavedArea;
    mem.Add(kTagA, c.home, nullptr, c.length, true);
    static EFI_STATUS status;
    // Set again before each call: a refused case would otherwise pass on the EFI_UNSUPPORTED left
    // by the call before.
    status = EFI_ABORTED;
    uint32_t fault = fakes::FirstFaultingAccess(
        [](void *) { status = RestoreLockBox(&kTagA, nullptr, nullptr); }, nullptr);
    if (c.accepted) {
      // The fault must lie in the top page: the range was accepted and the copy had begun at its
      // home.
      EXPECT_GE(fault, 0xFFFFF000u);
    } else {
      EXPECT_EQ(fault, 0u);
      EXPECT_EQ(status, EFI_UNSUPPORTED);
    }
    status = EFI_ABORTED;
    fault = fakes::FirstFaultingAccess([](void *) { status = RestoreAllLockBoxInPlace(); }, nullptr);
    if (c.accepted) {
      EXPECT_GE(fault, 0xFFFFF000u);
    } else {
      EXPECT_EQ(fault, 0u);
      EXPECT_EQ(status, EFI_UNSUPPORTED);
    }
  }
}

// The home is in range but the saved copy at 0xFFFFFFF0 runs over the top: Length - 1 is 0x1F, and
// only 0xF is left above the source. The copy routine stops before its first byte, so the home
// stays zero.
TEST_F(LockBoxTest, ACopyThatWouldWrapStopsInTheCopyAssertion) {
  mem.Add(kTagA, kRamBase, nullptr, 0x20, true, 0xFFFFFFF0u);
  EXPECT_THROW(RestoreLockBox(&kTagA, nullptr, nullptr), fakes::Halted);
  EXPECT_NE(cpu.console.find("): (Length - 1) <= (0xFFFFFFFF - (UINTN)SourceBuffer)\r\n"),
            std::string::npos)
      << cpu.console;
  EXPECT_EQ(*PlatformMemory::At<uint32_t>(kRamBase), 0u);
}

// The first box fills bytes 0 to 7 with A, the third then overwrites bytes 2 to 5, and the
// protected second one leaves bytes 8 to 11 zero. The length given to std::string keeps those
// zeros in the comparison.
TEST_F(LockBoxTest, RestoreAllCopiesInSlotOrderAndSkipsProtectedBoxes) {
  const uint32_t home = kRamBase + 0x200;
  const uint8_t a[8] = {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'}, b[4] = {'b', 'b', 'b', 'b'};
  const uint8_t p[4] = {'p', 'p', 'p', 'p'};
  mem.Add(kTagA, home, a, sizeof a, true);
  mem.Add(kTagB, home + 8, p, sizeof p, false);
  mem.Add(kTagC, home + 2, b, sizeof b, true);  // overlaps the first: the later slot wins
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
  EXPECT_EQ(std::string(PlatformMemory::At<char>(home), 12), std::string("AAbbbbAA\0\0\0\0", 12));
  EXPECT_EQ(cpu.console, "");  // the trace lines are verbose: never printed
  // Verbose messages are dropped before the console is even looked for, so they cost no port
  // reads.
  EXPECT_EQ(cpu.consoleProbeReads, 0u);
}

TEST_F(LockBoxTest, RestoreAllLeavesTheLaterSlotWhereHomesOverlapInPart) {
  // Homes as (offset, length) from a base with a guard byte either side;
  // each slot's saved bytes are its letter. Expected: what remains, in slot order.
  struct Box {
    uint32_t offset, length;
  };
  struct Case {
    const char *what;
    std::vector<Box> boxes;
    const char *remains;
  };
  // In the first case A covers offsets 0 to 7 and B 6 to 11, so six of each remain. Copying in
  // reverse order would leave eight A and four B.
  const Case cases[] = {
      {"the later runs past the earlier's end", {{0, 8}, {6, 6}}, "AAAAAABBBBBB"},
      {"the later starts before the earlier", {{4, 8}, {0, 6}}, "BBBBBBAAAAAA"},
      {"a chain of three, each over the one before", {{0, 8}, {4, 8}, {8, 8}}, "AAAABBBBCCCCCCCC"},
      {"the later covers the earlier whole", {{2, 4}, {0, 8}}, "BBBBBBBB"},
      {"the earlier covers the later whole", {{0, 8}, {2, 4}}, "AABBBBAA"},
      {"the same home twice", {{0, 6}, {0, 6}}, "BBBBBB"},
      {"one byte in common", {{0, 5}, {4, 5}}, "AAAABBBBB"},
      {"adjacent, none in common", {{0, 4}, {4, 4}}, "AAAABBBB"},
  };
  const EFI_GUID tags[] = {kTagA, kTagB, kTagC};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // An empty store again: no slot in use, the first slot's Length 0 ends the walk.
    memset(PlatformMemory::Slot(0), 0, LOCK_BOX_RECORD_COUNT * sizeof(LockBoxRecord));
    mem.used = 0;
    mem.nextSaved = kSavedArea;
    const uint32_t home = kRamBase + 0x401;  // unaligned, as homes may be
    const size_t span = strlen(c.remains);
    // Fills the whole span and one byte on each side, so a copy that starts early or runs long
    // shows as a lost guard.
    memset(PlatformMemory::At(home - 1), '-', span + 2);
    std::vector<std::vector<uint8_t>> saved;
    for (size_t i = 0; i < c.boxes.size(); i++) {
      // Each box holds one repeated letter, A for slot 0, B for slot 1 and so on, so the result
      // names the slot that wrote each byte last.
      saved.emplace_back(c.boxes[i].length, static_cast<uint8_t>('A' + i));
      mem.Add(tags[i], home + c.boxes[i].offset, saved.back().data(), c.boxes[i].length, true);
    }
    EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
    EXPECT_EQ(std::string(PlatformMemory::At<char>(home - 1), span + 2), "-" + std::string(c.remains) + "-");
  }
}

// The first box is copied, the second ends the walk with an error and the third is not reached.
// What was restored before the error stays. The low half of the second home equals the first home,
// so cutting the address to 32 bits would land in ordinary memory without a fault.
TEST_F(LockBoxTest, RestoreAllStopsAtTheFirstRangeAboveFourGiB) {
  const uint32_t home = kRamBase + 0x300;
  mem.Add(kTagA, home, payload, 4, true);
  mem.Add(kTagB, 0x100000000ull + home, payload, 4, true);
  mem.Add(kTagC, home + 16, payload, 4, true);
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_UNSUPPORTED);
  EXPECT_EQ(memcmp(PlatformMemory::At(home), payload, 4), 0);
  EXPECT_EQ(*PlatformMemory::At<uint32_t>(home + 16), 0u);
}

// Having nothing to restore in place is a success here, whereas RestoreLockBox reports
// EFI_WRITE_PROTECTED for such a box when asked for it by tag.
TEST_F(LockBoxTest, RestoreAllWithoutInPlaceBoxesCopiesNothing) {
  mem.Add(kTagA, kRamBase, payload, 4, false);
  EXPECT_EQ(RestoreAllLockBoxInPlace(), EFI_SUCCESS);
  EXPECT_EQ(*PlatformMemory::At<uint32_t>(kRamBase), 0u);
}

}  // namespace
}  // namespace wakeup_test
