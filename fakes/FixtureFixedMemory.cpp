/*
 * Maps memory at a fixed address for an object's lifetime, and reports the address at which a
 * function first faults.
 */
#include "fakes/FixtureFixedMemory.h"

#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>

#include "fakes/FixtureFaultSignals.h"

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace fakes {

FixedMemory::FixedMemory(uint32_t address, uint32_t size) : address_(address), size_(size) {
  void *want = reinterpret_cast<void *>(static_cast<uintptr_t>(address));
  void *got = mmap(want, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // A kernel that does not know the flag may treat the address as a hint and map elsewhere; that
  // mapping is undone.
  if (got == MAP_FAILED || got != want) {
    if (got != MAP_FAILED) munmap(got, size);
    ADD_FAILURE() << "cannot map 0x" << std::hex << address << " (+0x" << size << ")";
    return;
  }
  mapped_ = true;
}

FixedMemory::~FixedMemory() {
  if (mapped_) munmap(reinterpret_cast<void *>(static_cast<uintptr_t>(address_)), size_);
}

namespace {
sigjmp_buf gFaultReturn;
volatile uint32_t gFaultAddress;
void OnFault(int, siginfo_t *info, void *) {
  gFaultAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info->si_addr));
  siglongjmp(gFaultReturn, 1);
}
}  // namespace

uint32_t FirstFaultingAccess(void (*fn)(void *), void *context) {
  FaultSignals caught(OnFault);
  gFaultAddress = 0;
  // The fault handler jumps back here with 1, so fn is not run again. A result of 0 means no
  // fault, or one at address 0.
  if (sigsetjmp(gFaultReturn, 1) == 0) fn(context);
  return gFaultAddress;
}

}  // namespace fakes
