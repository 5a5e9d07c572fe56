// Builds the HOB list a PEI Foundation hands over from fuzz input: after the
// fake Foundation's PHIT, HOBs of any type, lengths that are multiples of 8 as
// PI requires, GUID HOBs under names from a small pool (the modules' own, and
// names that match them in one 8-byte half only) or taken from the input.
// Every HOB is recorded so the targets can walk the list independently.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "efi/Hob.h"
#include "fuzz/FuzzInput.h"
#include "fakes/FakePeiFoundation.h"

namespace fuzz {

struct BuiltHob {
  EFI_HOB_GENERIC_HEADER *header;
  uint16_t type;
  uint16_t length;
  EFI_GUID name;  // GUID HOBs only
};

struct HobListOptions {
  // Names of the pool; near misses of each are added. A HOB under a pool name
  // is at least as long as its entry in minimumLengths (when there is one).
  std::vector<EFI_GUID> names;
  std::vector<uint16_t> minimumLengths;
  // An end HOB may stand in the middle of the list.
  bool allowEarlyEnd = false;
  size_t maxHobs = 24;
  uint16_t maxLength = 2048;
  // Called for a GUID HOB of a pool name (index into names), to shape its data
  // as that name's owner would; the default fills it from the input.
  std::function<void(EFI_HOB_GUID_TYPE *hob, size_t nameIndex, FuzzInput &in)> shape;
};

// Appends HOBs read from In until it is used up or maxHobs are made.
std::vector<BuiltHob> BuildHobList(fakes::FakePeiFoundation &pei, FuzzInput &in,
                                   const HobListOptions &options);

// The end HOB the fake Foundation keeps after everything appended (HOBs made
// through CreateHob go in before it), found from the builder's last HOB.
EFI_HOB_GENERIC_HEADER *EndOfHobList(fakes::FakePeiFoundation &pei, const std::vector<BuiltHob> &built);

}  // namespace fuzz
