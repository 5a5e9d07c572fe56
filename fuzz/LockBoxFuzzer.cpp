// The lock box reader over a store built from the input: the 4 KiB store at
// its real address 0x806000, saved copies and home ranges inside a sandbox of
// mapped memory, tags that match a searched one in one half only, duplicates,
// zero-length slots that end the used part, home ranges at or across 4 GiB,
// saved addresses with upper bits set, and caller buffers of any size.
//
// Every operation runs against a model of the sandbox that applies the copies
// the records name, in slot order: the sandbox must equal the model, the store
// must not change (but for the signature the attach stamps), a caller buffer
// changes only in its first Length bytes and only on success. Memory the
// reader has no business with is poisoned, so reading it is a report: the
// slots behind the first zero-length one, the end of the store past the last
// slot, and every sandbox byte outside the saved copies and home ranges.
#include <sanitizer/asan_interface.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "support/Debug.h"
#include "fakes/FixtureFixedMemory.h"
#include "fakes/ProcessorDouble.h"
#include "wakeup/LockBoxStore.h"

namespace {

constexpr uint32_t kSandbox = 0x00A00000;
constexpr uint32_t kSandboxSize = 0x4000;
constexpr uint64_t kFourGiB = 0x100000000ull;

// The four tags the resume restores, in its order.
constexpr EFI_GUID kTags[] = {
    {0xAF9FFD67, 0xEC10, 0x488A, {0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E}},
    {0x0EF98D3A, 0x3E33, 0x497A, {0xA4, 0x01, 0x77, 0xBE, 0x3E, 0xB7, 0x4F, 0x38}},
    {0x3079818C, 0x46D4, 0x4A73, {0xAE, 0xF3, 0xE3, 0xE4, 0x6C, 0xF1, 0xEE, 0xDB}},
    {0x79CB58C4, 0xAC51, 0x442F, {0xAF, 0xD7, 0x98, 0xE4, 0x7D, 0x2E, 0x99, 0x08}},
};

uint8_t *At(uint64_t address) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(address)); }

struct Record {
  EFI_GUID tag;
  uint64_t home, saved, flags;
  uint32_t length;
};

// The tag choices: the four tags, each with one half changed, or from the input.
EFI_GUID ChooseTag(uint8_t choice, fuzz::FuzzInput &in) {
  EFI_GUID tag = kTags[choice % 4];
  if ((choice & 0x0C) == 0x04) reinterpret_cast<uint8_t *>(&tag)[3] ^= 0x10;
  if ((choice & 0x0C) == 0x08) reinterpret_cast<uint8_t *>(&tag)[12] ^= 0x01;
  if ((choice & 0x0C) == 0x0C) {
    std::string bytes = in.Bytes(16);
    bytes.resize(16, '\0');
    memcpy(&tag, bytes.data(), 16);
  }
  return tag;
}

Record ReadRecord(fuzz::FuzzInput &in) {
  Record r;
  r.tag = ChooseTag(in.Byte(), in);
  const uint8_t homeChoice = in.Byte();
  const uint32_t homeOffset = in.U16() % kSandboxSize;
  const uint32_t savedOffset = in.U16() % kSandboxSize;
  const uint32_t room = kSandboxSize - (homeOffset > savedOffset ? homeOffset : savedOffset);
  r.length = 1 + in.U16() % room;
  const uint32_t high = in.U32();
  switch (homeChoice % 8) {
    case 5: r.home = (static_cast<uint64_t>(high | 1) << 32) | (kSandbox + homeOffset); break;
    case 6: r.home = kFourGiB - (high % r.length); break;  // the last byte at or past 4 GiB
    case 7: r.home = ~0ull - (high % 64); break;            // the 64-bit sum wraps
    default: r.home = kSandbox + homeOffset; break;
  }
  r.saved = kSandbox + savedOffset;
  if ((homeChoice & 0x10) != 0) r.saved |= static_cast<uint64_t>(high) << 32;
  r.flags = (static_cast<uint64_t>(in.U32()) << 32) | in.Byte();
  return r;
}

bool Fits(const Record &r) { return r.home < kFourGiB && r.home + r.length - 1 < kFourGiB; }

class LockBoxCase {
 public:
  explicit LockBoxCase(fuzz::FuzzInput &in) : in_(in) {
    mDebugPort = {};
    cpu_.cpuid[1] = {};
  }

  void Run(const fakes::FixedMemory &store, const fakes::FixedMemory &sandbox) {
    BuildStore(store, sandbox);
    Poison();
    const bool signed_ = *reinterpret_cast<uint32_t *>(At(LOCK_BOX_STORE_BASE)) == LOCK_BOX_STORE_SIGNATURE;
    FUZZ_CHECK(LockBoxStoreAttach() == EFI_SUCCESS, "attach failed");
    memcpy(storeImage_.data(), &LOCK_BOX_STORE_SIGNATURE_VALUE, 4);
    CheckStore(signed_ ? "an attach to a signed store wrote" : "the attach did more than stamp the signature");
    for (unsigned n = in_.Byte() % 9; n > 0; --n) Operation();
    Unpoison();
  }

 private:
  static constexpr uint32_t LOCK_BOX_STORE_SIGNATURE_VALUE = LOCK_BOX_STORE_SIGNATURE;

  void BuildStore(const fakes::FixedMemory &store, const fakes::FixedMemory &sandbox) {
    const uint8_t flags = in_.Byte();
    const uint8_t fill = in_.Byte();
    for (uint32_t i = 0; i < kSandboxSize; ++i) At(kSandbox)[i] = static_cast<uint8_t>(i * 7 + fill + (i >> 8));
    store.Fill(static_cast<uint8_t>(fill ^ 0x5A));
    *reinterpret_cast<uint32_t *>(At(LOCK_BOX_STORE_BASE)) = (flags & 1) ? LOCK_BOX_STORE_SIGNATURE : in_.U32();
    std::string bookkeeping = in_.Bytes(8);
    memcpy(At(LOCK_BOX_STORE_BASE + 4), bookkeeping.data(), bookkeeping.size());
    used_ = in_.Byte() % (LOCK_BOX_RECORD_COUNT + 1);
    for (unsigned i = 0; i < used_; ++i) {
      records_.push_back(ReadRecord(in_));
      WriteSlot(i, records_.back());
    }
    // Behind the used part: a terminating slot, then records that are hidden.
    for (unsigned i = used_; i < LOCK_BOX_RECORD_COUNT; ++i) {
      Record hidden = records_.empty() ? Record{kTags[i % 4], kSandbox, kSandbox, 0, 16}
                                       : records_[i % records_.size()];
      if (i % 2 == 0) hidden.tag = kTags[i / 2 % 4];
      hidden.flags |= LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE;
      if (i == used_) hidden.length = 0;
      WriteSlot(i, hidden);
    }
    storeImage_.assign(At(LOCK_BOX_STORE_BASE), At(LOCK_BOX_STORE_BASE) + LOCK_BOX_STORE_SIZE);
    model_.assign(At(kSandbox), At(kSandbox) + kSandboxSize);
    (void)sandbox;
  }

  static LockBoxRecord *Slot(unsigned i) {
    return reinterpret_cast<LockBoxRecord *>(At(LOCK_BOX_FIRST_RECORD + i * sizeof(LockBoxRecord)));
  }
  static void WriteSlot(unsigned i, const Record &r) {
    LockBoxRecord *slot = Slot(i);
    slot->Tag = r.tag;
    slot->HomeAddress = r.home;
    slot->SavedAt = r.saved;
    slot->Length = r.length;
    slot->Flags = r.flags;
  }

  // Poisons what the reader must not touch; unpoisons the used records' ranges.
  void Poison() {
    const uint32_t behind = used_ + 1 < LOCK_BOX_RECORD_COUNT
                                ? LOCK_BOX_FIRST_RECORD + (used_ + 1) * sizeof(LockBoxRecord)
                                : LOCK_BOX_RECORDS_END;
    ASAN_POISON_MEMORY_REGION(At(behind), LOCK_BOX_STORE_BASE + LOCK_BOX_STORE_SIZE - behind);
    ASAN_POISON_MEMORY_REGION(At(kSandbox), kSandboxSize);
    for (const Record &r : records_) {
      ASAN_UNPOISON_MEMORY_REGION(At(static_cast<uint32_t>(r.saved)), r.length);
      if (Fits(r)) ASAN_UNPOISON_MEMORY_REGION(At(r.home), r.length);
    }
  }
  static void Unpoison() {
    ASAN_UNPOISON_MEMORY_REGION(At(LOCK_BOX_STORE_BASE), LOCK_BOX_STORE_SIZE);
    ASAN_UNPOISON_MEMORY_REGION(At(kSandbox), kSandboxSize);
  }

  // The first used record of that tag, as the search finds it.
  const Record *Find(const EFI_GUID &tag) const {
    for (const Record &r : records_)
      if (memcmp(&r.tag, &tag, sizeof tag) == 0) return &r;
    return nullptr;
  }

  // Applies one record's copy to the model, as an overlap-safe copy does.
  void Copy(uint8_t *target, const Record &r) {
    std::vector<uint8_t> source(&model_[static_cast<uint32_t>(r.saved) - kSandbox],
                                &model_[static_cast<uint32_t>(r.saved) - kSandbox] + r.length);
    memcpy(target, source.data(), r.length);
  }

  // Size is the caller's size in, the lock box length out (when given).
  EFI_STATUS ExpectRestore(const EFI_GUID &tag, uint8_t *buffer, UINTN *size) {
    if ((buffer == nullptr) != (size == nullptr)) return EFI_INVALID_PARAMETER;
    const Record *r = Find(tag);
    if (r == nullptr) return EFI_NOT_FOUND;
    if (buffer == nullptr) {
      if ((r->flags & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) return EFI_WRITE_PROTECTED;
      if (!Fits(*r)) return EFI_UNSUPPORTED;
      Copy(&model_[static_cast<uint32_t>(r->home) - kSandbox], *r);
      return EFI_SUCCESS;
    }
    const UINTN given = *size;
    *size = r->length;
    if (given < r->length) return EFI_BUFFER_TOO_SMALL;
    return EFI_SUCCESS;
  }

  EFI_STATUS ExpectRestoreAll() {
    for (const Record &r : records_) {
      if ((r.flags & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) continue;
      if (!Fits(r)) return EFI_UNSUPPORTED;
      Copy(&model_[static_cast<uint32_t>(r.home) - kSandbox], r);
    }
    return EFI_SUCCESS;
  }

  void Operation() {
    const uint8_t op = in_.Byte() % 6;
    const uint8_t tagChoice = in_.Byte();
    const EFI_GUID tag = (tagChoice & 0x80) != 0 && !records_.empty()
                             ? records_[tagChoice % records_.size()].tag
                             : ChooseTag(tagChoice, in_);
    const UINTN bufferSize = in_.U16() % (kSandboxSize + 16);
    EFI_STATUS status, expected;
    if (op == 4) {
      expected = ExpectRestoreAll();
      status = RestoreAllLockBoxInPlace();
    } else if (op == 5) {
      expected = EFI_SUCCESS;
      status = LockBoxStoreAttach();
    } else if (op == 0 || op == 2 || op == 3) {
      // In place, or exactly one of buffer and size given.
      std::unique_ptr<uint8_t[]> buffer(op == 2 ? new uint8_t[1] : nullptr);
      UINTN size = bufferSize;
      UINTN *sizeArgument = op == 3 ? &size : nullptr;
      UINTN modelSize = bufferSize;
      expected = ExpectRestore(tag, buffer.get(), sizeArgument ? &modelSize : nullptr);
      status = RestoreLockBox(&tag, buffer.get(), sizeArgument);
      FUZZ_CHECK(size == bufferSize, "a refused restore changed the size");
    } else {
      CallerBuffer(tag, bufferSize);
      return;
    }
    FUZZ_CHECK(status == expected, "operation %u returned 0x%X, expected 0x%X", op, status, expected);
    CheckSandbox(op);
    CheckStore("a restore wrote into the store");
  }

  // A restore into a caller buffer of BufferSize bytes (an exact heap block).
  void CallerBuffer(const EFI_GUID &tag, UINTN bufferSize) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferSize + 1]);
    memset(buffer.get(), 0xC3, bufferSize + 1);
    uint8_t *data = buffer.get() + 1;  // any alignment
    UINTN size = bufferSize, expectedSize = bufferSize;
    const EFI_STATUS expected = ExpectRestore(tag, data, &expectedSize);
    const EFI_STATUS status = RestoreLockBox(&tag, data, &size);
    FUZZ_CHECK(status == expected && size == expectedSize,
               "restore into a %u-byte buffer: 0x%X size %u, expected 0x%X size %u", bufferSize, status, size,
               expected, expectedSize);
    const Record *r = Find(tag);
    const UINTN copied = status == EFI_SUCCESS ? r->length : 0;
    if (copied != 0)
      FUZZ_CHECK(memcmp(data, &model_[static_cast<uint32_t>(r->saved) - kSandbox], copied) == 0,
                 "the buffer does not hold the saved copy");
    for (UINTN i = copied; i < bufferSize; ++i)
      FUZZ_CHECK(data[i] == 0xC3, "byte %u of the buffer written past the lock box length %u", i, copied);
    CheckSandbox(1);
    CheckStore("a restore wrote into the store");
  }

  FUZZ_ORACLE void CheckSandbox(unsigned op) {
    Unpoison();
    if (memcmp(At(kSandbox), model_.data(), kSandboxSize) != 0) {
      uint32_t i = 0;
      while (At(kSandbox)[i] == model_[i]) ++i;
      FUZZ_CHECK(false, "operation %u: sandbox byte 0x%X is 0x%02X, expected 0x%02X", op, kSandbox + i,
                 At(kSandbox)[i], model_[i]);
    }
    Poison();
  }

  FUZZ_ORACLE void CheckStore(const char *what) {
    Unpoison();
    FUZZ_CHECK(memcmp(At(LOCK_BOX_STORE_BASE), storeImage_.data(), LOCK_BOX_STORE_SIZE) == 0, "%s", what);
    Poison();
  }

  fuzz::FuzzInput &in_;
  fakes::ProcessorDouble cpu_;
  unsigned used_ = 0;
  std::vector<Record> records_;
  std::vector<uint8_t> storeImage_, model_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static fakes::FixedMemory store(LOCK_BOX_STORE_BASE, LOCK_BOX_STORE_SIZE);
  static fakes::FixedMemory sandbox(kSandbox, kSandboxSize);
  FUZZ_CHECK(store.mapped() && sandbox.mapped(), "cannot map the store and the sandbox");
  fuzz::FuzzInput in(data, size);
  LockBoxCase(in).Run(store, sandbox);
  return 0;
}
