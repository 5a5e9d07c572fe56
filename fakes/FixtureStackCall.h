// Helpers for stand-ins of components that switch stacks (SMM's S3 code, the
// boot script executor, a waking vector) in host tests.
#pragma once
#include <cstdint>

extern "C" {
// ESP := Stack; calls Entry(Context1, Context2) as a cdecl function there and,
// should it return, puts ESP back. The frame is described for the unwinder
// through EBP, so an exception thrown by the code on the other stack reaches a
// handler around this call.
void FakeCallOnStack(uintptr_t Entry, uintptr_t Stack, uintptr_t Context1, uintptr_t Context2);

// Distinct entry points for code started by a stack switch (a return address
// on top, the arguments above it). Entry i calls gFakeEntryBody(i, ESP as
// it was at entry). The body must not return (it leaves with longjmp); an entry
// without a body, or a body that returns, ends the process with a message.
#define TESTBED_STACK_ENTRIES 4
extern void (*gFakeEntryBody)(unsigned Which, uintptr_t EntryEsp);
extern const uintptr_t gFakeStackEntry[TESTBED_STACK_ENTRIES];
}
