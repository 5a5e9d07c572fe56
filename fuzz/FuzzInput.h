// Reads a fuzz input front to back; past its end every read yields zeros, so
// any input, even an empty one, drives a complete case.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  uint32_t U32() { return U16() | (static_cast<uint32_t>(U16()) << 16); }
  // Up to Count bytes (fewer at the end of the input).
  std::string Bytes(size_t count) {
    size_t n = count < Remaining() ? count : Remaining();
    std::string out(reinterpret_cast<const char *>(data_ + offset_), n);
    offset_ += n;
    return out;
  }
  // The bytes up to the next zero byte (consumed) or the end of the input.
  std::string UntilZero() {
    std::string out;
    while (offset_ < size_ && data_[offset_] != 0) out += static_cast<char>(data_[offset_++]);
    if (offset_ < size_) ++offset_;
    return out;
  }
  size_t Remaining() const { return size_ - offset_; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace fuzz
