// What the fake platforms' pools share: whether ASan watches the build (its
// redzones and poisoning then take the place of guard bytes), the guard fill,
// the scan of guard bytes that may lie in poisoned memory, and the decoy a
// failed allocation leaves in its output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define TESTBED_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTBED_ASAN 1
#endif
#endif

#ifdef TESTBED_ASAN
#include <sanitizer/asan_interface.h>
#define TESTBED_POISON(a, n) ASAN_POISON_MEMORY_REGION(a, n)
#define TESTBED_UNPOISON(a, n) ASAN_UNPOISON_MEMORY_REGION(a, n)
#else
#define TESTBED_POISON(a, n) ((void)(a), (void)(n))
#define TESTBED_UNPOISON(a, n) ((void)(a), (void)(n))
#endif

namespace fakes {

constexpr uint8_t kGuardFill = 0xFD;
#ifdef TESTBED_ASAN
constexpr size_t kPoolGuard = 0;    // ASan's redzone starts right after the bytes asked
#else
constexpr size_t kPoolGuard = 16;
#endif

// The first byte from `at` on that is not `fill`, or n. Reads poisoned
// memory, so it is not instrumented.
#ifdef TESTBED_ASAN
__attribute__((no_sanitize("address")))
#endif
inline size_t FirstNotFill(const uint8_t *at, size_t n, uint8_t fill) {
  for (size_t i = 0; i < n; ++i) {
    if (at[i] != fill) return i;
  }
  return n;
}

// The block an allocation that failed (injected fault) still stores into its
// output where a fake is asked to: made at the first use, filled with kFill
// and, in the sanitizer build, poisoned, so that neither a write nor a read
// of it goes unseen.
class DecoyBlock {
 public:
  static constexpr size_t kBytes = 4096;
  static constexpr uint8_t kFill = 0xDE;
  explicit DecoyBlock(size_t alignment) : alignment_(alignment) {}
  ~DecoyBlock() {
    if (block_ != nullptr) {
      TESTBED_UNPOISON(block_, kBytes);
      free(block_);
    }
  }
  DecoyBlock(const DecoyBlock &) = delete;
  DecoyBlock &operator=(const DecoyBlock &) = delete;

  void *Get() {
    if (block_ == nullptr) {
      block_ = static_cast<uint8_t *>(aligned_alloc(alignment_, kBytes));
      memset(block_, kFill, kBytes);
      TESTBED_POISON(block_, kBytes);
    }
    return block_;
  }
  bool Is(const void *block) const { return block_ != nullptr && block == block_; }
  // The first byte written since it was made, or kBytes where none was (or it
  // was never made); a write is named once only.
  size_t FirstWritten() {
    if (block_ == nullptr || reported_) return kBytes;
    size_t bad = FirstNotFill(block_, kBytes, kFill);
    reported_ = bad < kBytes;
    return bad;
  }

 private:
  size_t alignment_;
  uint8_t *block_ = nullptr;
  bool reported_ = false;
};

}  // namespace fakes
