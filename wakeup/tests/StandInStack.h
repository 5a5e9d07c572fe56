// A stack for code that a test starts through a real stack switch, and the way
// back to the test: the code that runs there records what it found and
// longjmps to the point the test set with setjmp.
#pragma once
#include <setjmp.h>

#include <cstdint>
#include <cstdlib>

#include "fakes/FixtureStackCall.h"

namespace wakeup_test {

struct EntryRecord {
  unsigned which = ~0u;
  uintptr_t esp = 0;
  uint32_t returnAddress = 0xFFFFFFFF, context1 = 0, context2 = 0;
};

// Reads what a stack switch left on top of the new stack.
inline EntryRecord ReadEntry(unsigned which, uintptr_t esp) {
  const uint32_t *top = reinterpret_cast<const uint32_t *>(esp);
  return {which, esp, top[0], top[1], top[2]};
}

}  // namespace wakeup_test
