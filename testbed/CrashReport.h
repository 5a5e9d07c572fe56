// Crash reports for the host test programs: the test main installs handlers
// for the fatal signals that print the running test's name, the signal and the
// faulting address (with the name of a registered region it falls in) before
// the program dies, so one crash names one test.
#pragma once
#include <cstddef>
#include <cstdint>

namespace testbed {

// Names [start, start + size) in crash reports, e.g. "the HOB list's copy left
// behind by a migration". At most 64 regions are named at once.
void NameRegion(const void *start, size_t size, const char *what);
void ForgetRegion(const void *start);
// The name of the region that holds address and the offset in it, or null
// (async-signal-safe).
const char *RegionOf(uintptr_t address, uintptr_t *offset);

}  // namespace testbed
