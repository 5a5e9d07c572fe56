// Crash reports for the host test programs: handlers for the fatal signals
// print what was running (a test, a corpus input), the signal and the faulting
// address (with the name of a registered region it falls in) before the
// program dies, so one crash names one test; a watchdog ends a test that never
// finishes with its name.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fakes {

// Installs the handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, and SIGALRM
// for the watchdog); the ones found before are called after the report.
void InstallCrashReport();
// What the reports name from now on ("" for nothing).
void SetRunning(const char *what);
// The watchdog: TEST_WATCHDOG_SECONDS (default 120, 0 for none) from now.
void ArmWatchdog();
void DisarmWatchdog();

// Names [start, start + size) in crash reports, e.g. "the HOB list's copy left
// behind by a migration". At most 64 regions are named at once.
void NameRegion(const void *start, size_t size, const char *what);
void ForgetRegion(const void *start);
// The name of the region that holds address and the offset in it, or null
// (async-signal-safe).
const char *RegionOf(uintptr_t address, uintptr_t *offset);

}  // namespace fakes
