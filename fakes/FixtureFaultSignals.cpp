/*
 * Sends faults to one handler on a static stack while the object lives, then restores the earlier
 * handlers and stack.
 */
#include "fakes/FixtureFaultSignals.h"

#include <cstdint>

namespace fakes {

namespace {
alignas(16) uint8_t gFaultStack[64 * 1024];
}  // namespace

FaultSignals::FaultSignals(Handler handler, int further) : further_(further) {
  stack_t faultStack = {};
  faultStack.ss_sp = gFaultStack;
  faultStack.ss_size = sizeof gFaultStack;
  sigaltstack(&faultStack, &oldStack_);
  struct sigaction action = {};
  action.sa_sigaction = handler;
  // SA_NODEFER leaves the signal unblocked during the handler, so a further fault there reaches it
  // again instead of ending the process.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, &oldSegv_);
  sigaction(SIGBUS, &action, &oldBus_);
  if (further_ != 0) sigaction(further_, &action, &oldFurther_);
}

FaultSignals::~FaultSignals() {
  if (further_ != 0) sigaction(further_, &oldFurther_, nullptr);
  sigaction(SIGSEGV, &oldSegv_, nullptr);
  sigaction(SIGBUS, &oldBus_, nullptr);
  sigaltstack(&oldStack_, nullptr);
}

}  // namespace fakes
