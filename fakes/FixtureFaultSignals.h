// Faults of the code under test caught on a stack of their own (so a wild
// stack pointer is caught too): for as long as a FaultSignals lives, SIGSEGV,
// SIGBUS and an optional further signal go to its handler, which leaves with
// siglongjmp to the caller's sigsetjmp. The previous handlers and stack come
// back at its end.
#pragma once
#include <signal.h>

namespace fakes {

class FaultSignals {
 public:
  using Handler = void (*)(int, siginfo_t *, void *);
  explicit FaultSignals(Handler handler, int further = 0);
  ~FaultSignals();
  FaultSignals(const FaultSignals &) = delete;
  FaultSignals &operator=(const FaultSignals &) = delete;

 private:
  int further_;
  stack_t oldStack_;
  struct sigaction oldSegv_, oldBus_, oldFurther_;
};

}  // namespace fakes
