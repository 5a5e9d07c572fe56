// The UEFI configuration-string syntax: a routing header GUID=...&NAME=...
// &PATH=... (GUID bytes, UCS-2 name characters and device path bytes in hex),
// then &OFFSET=...&WIDTH=... elements, with &VALUE=... in a response. A value
// is the block's bytes as one number: last byte first.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "efi/Types.h"

namespace fakes {

struct ConfigElement {
  size_t at;  // index of the element's "&OFFSET"
  uint32_t offset;
  uint32_t width;
  std::optional<std::vector<uint8_t>> value;  // block byte order
};

struct ParsedConfig {
  bool ok = false;
  size_t errorAt = 0;  // where parsing stopped on an error
  size_t end = 0;      // index after the last element (end, or "&GUID=" of the next)
  size_t headerLength = 0;
  EFI_GUID guid{};
  std::u16string name;
  std::vector<uint8_t> path;
  std::vector<ConfigElement> elements;
};

// expectValues: a response (every element carries VALUE) rather than a request.
ParsedConfig ParseConfig(const std::u16string &text, bool expectValues);

std::u16string ConfigHeader(const EFI_GUID &guid, const std::u16string &name,
                            const std::vector<uint8_t> &path);
std::u16string RequestElement(uint32_t offset, uint32_t width);
std::u16string ValueText(const uint8_t *bytes, size_t width);
std::string Narrow(const std::u16string &text);
std::u16string Widen(const std::string &text);

}  // namespace fakes
