// Findings of a fuzz target: a broken property prints what broke and aborts,
// so libFuzzer records the input and the corpus replay fails its test.
#pragma once
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(Condition, ...)                                          \
  do {                                                                      \
    if (!(Condition)) {                                                     \
      std::fprintf(stderr, "FUZZ FINDING %s:%d: %s: ", __FILE__, __LINE__,  \
                   #Condition);                                             \
      std::fprintf(stderr, __VA_ARGS__);                                    \
      std::fprintf(stderr, "\n");                                           \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

// Oracle code that only checks: kept out of the coverage feedback so its
// loops neither slow the target down nor count as new behaviour.
#if defined(__clang__)
#define FUZZ_ORACLE __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_ORACLE
#endif
