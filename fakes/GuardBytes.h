// What the fake platforms' pools share: whether ASan watches the build (its
// redzones and poisoning then take the place of guard bytes), the guard fill,
// and the scan of guard bytes that may lie in poisoned memory.
#pragma once
#include <cstddef>
#include <cstdint>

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

}  // namespace fakes
