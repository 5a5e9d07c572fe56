// Memory at a fixed physical-looking address of the 32-bit test process, so
// code that uses hard-wired addresses (the lock box store at 0x806000, records
// that point at each other) runs on its real addresses. Zero-filled.
#pragma once
#include <cstdint>
#include <cstring>

namespace fakes {

class FixedMemory {
 public:
  FixedMemory(uint32_t address, uint32_t size);
  ~FixedMemory();
  FixedMemory(const FixedMemory &) = delete;
  FixedMemory &operator=(const FixedMemory &) = delete;

  bool mapped() const { return mapped_; }
  uint32_t address() const { return address_; }
  uint32_t size() const { return size_; }
  template <typename T = uint8_t>
  T *at(uint32_t address) const {
    return reinterpret_cast<T *>(static_cast<uintptr_t>(address));
  }
  // Does nothing where the mapping failed (the test is already failed).
  void Fill(uint8_t value) const {
    if (mapped_) memset(at(address_), value, size_);
  }

 private:
  uint32_t address_, size_;
  bool mapped_ = false;
};

// Runs fn and reports the address of the first access that faulted (SIGSEGV or
// SIGBUS), or 0 when none did. For addresses a 32-bit process cannot map. The
// fault is taken on a stack of its own, so a wild stack pointer is caught too.
uint32_t FirstFaultingAccess(void (*fn)(void *), void *context);

}  // namespace fakes
