// The lock box store at its real address and a block of "physical" memory for
// the records, saved copies and stacks of a resume, both in the test process.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "fakes/FixtureFixedMemory.h"
#include "wakeup/LockBoxStore.h"

namespace wakeup_test {

constexpr uint32_t kRamBase = 0x00900000;
constexpr uint32_t kRamSize = 0x00100000;
constexpr uint32_t kSavedArea = 0x00980000;  // where the writer put its copies

struct PlatformMemory {
  fakes::FixedMemory store{LOCK_BOX_STORE_BASE, LOCK_BOX_STORE_SIZE};
  fakes::FixedMemory ram{kRamBase, kRamSize};
  unsigned used = 0;
  uint32_t nextSaved = kSavedArea;

  PlatformMemory() {
    if (store.mapped()) *store.at<uint32_t>(LOCK_BOX_STORE_BASE) = LOCK_BOX_STORE_SIGNATURE;
  }
  bool ready() const { return store.mapped() && ram.mapped(); }

  static LockBoxRecord *Slot(unsigned i) {
    return reinterpret_cast<LockBoxRecord *>(
        static_cast<uintptr_t>(LOCK_BOX_FIRST_RECORD + i * sizeof(LockBoxRecord)));
  }
  // Appends a record; its saved copy holds the given bytes (placed in the saved
  // area unless savedAt is given).
  LockBoxRecord *Add(const EFI_GUID &tag, uint64_t home, const void *data, uint32_t length,
                     bool inPlace, uint64_t savedAt = 0) {
    if (used >= LOCK_BOX_RECORD_COUNT) {
      ADD_FAILURE() << "a test adds lock box " << used + 1 << " to a store of " << LOCK_BOX_RECORD_COUNT << " slots";
      throw std::length_error("lock box store full");
    }
    if (savedAt == 0) {
      savedAt = nextSaved;
      nextSaved += (length + 15) & ~15u;
    }
    if (data != nullptr) memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(savedAt)), data, length);
    LockBoxRecord *r = Slot(used++);
    r->Tag = tag;
    r->HomeAddress = home;
    r->SavedAt = savedAt;
    r->Length = length;
    r->Flags = inPlace ? 1 : 0;  // bit 0: restore in place
    return r;
  }
  LockBoxRecord *AddAddress(const EFI_GUID &tag, uint64_t address) {
    return Add(tag, 0, &address, sizeof address, false);
  }
  template <typename T = uint8_t>
  static T *At(uint32_t address) {
    return reinterpret_cast<T *>(static_cast<uintptr_t>(address));
  }
};

}  // namespace wakeup_test
