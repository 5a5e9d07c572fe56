// The platform's dynamic PCD service: entries 16 and 18 record token writes;
// every other entry fails the test when called.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "efi/PcdProtocol.h"

namespace fakes {

class FakeDxePlatform;

class FakeDxePcd {
 public:
  explicit FakeDxePcd(FakeDxePlatform &platform);
  void Install();
  struct Write {
    UINTN token;
    unsigned width;  // bits
    uint32_t value;
    bool operator==(const Write &o) const {
      return token == o.token && width == o.width && value == o.value;
    }
  };
  std::vector<Write> writes;
  std::map<UINTN, uint32_t> values;
  PCD_DATABASE_PROTOCOL protocol{};
  FakeDxePlatform &platform;
  EFI_HANDLE handle = nullptr;
};

}  // namespace fakes
