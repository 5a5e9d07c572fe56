// Crash reports: handlers for the fatal signals and a watchdog, both naming
// what was running, and the named regions of memory they describe.
#include "fakes/CrashReport.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fakes {
namespace {

// A null start marks a free slot. The text behind what is not copied, so it must live until the
// region is forgotten.
struct Region {
  const void *start;
  size_t size;
  const char *what;
};
Region gRegions[64];

char gRunning[512];  // what is running (a test's "Suite.Name", a corpus input), or empty

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Entry i holds the earlier handler of kSignals[i]; OnCrash relies on the shared index.
struct sigaction gPrevious[sizeof kSignals / sizeof kSignals[0]];

// Async-signal-safe text building.
struct Line {
  // Not null-terminated: used is the length handed to write. Text past 1023 characters is dropped.
  char text[1024];
  size_t used = 0;
  void Add(const char *s) {
    while (*s != '\0' && used < sizeof text - 1) text[used++] = *s++;
  }
  // Fixed width, highest digit first. With 8-byte addresses the first shift is 60 and the last 0,
  // so 0x2a prints as 0x000000000000002a.
  void Hex(uintptr_t v) {
    char digits[2 + 2 * sizeof v + 1] = "0x";
    for (size_t i = 0; i < 2 * sizeof v; ++i)
      digits[2 + i] = "0123456789abcdef"[(v >> (4 * (2 * sizeof v - 1 - i))) & 15];
    digits[sizeof digits - 1] = '\0';
    Add(digits);
  }
};

const char *SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    default: return "SIGABRT";
  }
}

void OnCrash(int sig, siginfo_t *info, void *) {
  Line line;
  line.Add("\n[  CRASHED ] ");
  line.Add(gRunning[0] != '\0' ? gRunning : "(outside any test)");
  line.Add(": ");
  line.Add(SignalName(sig));
  if (sig != SIGABRT) {
    uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    line.Add(" at address ");
    line.Hex(address);
    uintptr_t offset = 0;
    if (const char *what = RegionOf(address, &offset)) {
      line.Add(", offset ");
      line.Hex(offset);
      line.Add(" of ");
      line.Add(what);
    }
  }
  line.Add("\n");
  // write may be called in a signal handler; the stdio functions may not.
  ssize_t ignored = write(STDERR_FILENO, line.text, line.used);
  (void)ignored;
  // Hand over to whoever had the signal before (the sanitizer's report, or the
  // default action): a fault happens again on return, a sent signal is resent.
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    if (kSignals[i] == sig) sigaction(sig, &gPrevious[i], nullptr);
  // A code of 0 or less means a process sent the signal, so returning would not repeat it. The
  // signal is blocked while this handler runs, so the raised one arrives after the return, at the
  // restored handler.
  if (info->si_code <= 0 || sig == SIGABRT) raise(sig);
}

// Seconds one test may run (TEST_WATCHDOG_SECONDS, 0 for none).
unsigned gWatchdogSeconds = 120;

void OnWatchdog(int) {
  Line line;
  line.Add("\n[  HUNG    ] ");
  line.Add(gRunning[0] != '\0' ? gRunning : "(outside any test)");
  line.Add(": still running when the watchdog fired (TEST_WATCHDOG_SECONDS)\n");
  ssize_t ignored = write(STDERR_FILENO, line.text, line.used);
  (void)ignored;
  // Ends at once, without exit handlers or static destructors that could block on the hung test.
  _exit(3);
}


}  // namespace

void InstallCrashReport() {
  static char altStack[256 * 1024];
  stack_t current;
  // A stack overflow leaves no room for a handler on the normal stack. An alternate stack that is
  // already set up is kept.
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t ours = {};
    ours.ss_sp = altStack;
    ours.ss_size = sizeof altStack;
    sigaltstack(&ours, nullptr);
  }
  struct sigaction action = {};
  action.sa_sigaction = OnCrash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // Meant to run once: a second call would save OnCrash as its own predecessor.
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    sigaction(kSignals[i], &action, &gPrevious[i]);
  // Text that is not a number becomes 0, which turns the watchdog off.
  if (const char *seconds = getenv("TEST_WATCHDOG_SECONDS")) gWatchdogSeconds = unsigned(atoi(seconds));
  struct sigaction watchdog = {};
  watchdog.sa_handler = OnWatchdog;
  sigemptyset(&watchdog.sa_mask);
  sigaction(SIGALRM, &watchdog, nullptr);
}


// Copies the text, cut to 511 characters, so the caller's string may go away afterwards.
void SetRunning(const char *what) { snprintf(gRunning, sizeof gRunning, "%s", what); }

// A new alarm replaces the pending one, so arming again restarts the full time.
void ArmWatchdog() { alarm(gWatchdogSeconds); }

void DisarmWatchdog() { alarm(0); }

// Takes the first free slot. With all 64 in use the region stays unnamed and nothing is reported.
void NameRegion(const void *start, size_t size, const char *what) {
  for (Region &r : gRegions) {
    if (r.start == nullptr) {
      r = {start, size, what};
      return;
    }
  }
}

void ForgetRegion(const void *start) {
  for (Region &r : gRegions)
    if (r.start == start) r = {};
}

const char *RegionOf(uintptr_t address, uintptr_t *offset) {
  for (const Region &r : gRegions) {
    uintptr_t start = reinterpret_cast<uintptr_t>(r.start);
    // The subtraction is unsigned, so an address below start wraps to a huge value and fails the
    // same test. For start 0x1000 and size 0x100, 0x10ff gives offset 0xff, while 0x1100 and
    // 0x0fff are both outside.
    if (r.start != nullptr && address - start < r.size) {
      *offset = address - start;
      return r.what;
    }
  }
  return nullptr;
}

}  // namespace fakes
