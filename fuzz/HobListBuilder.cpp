/*
 * Turns fuzz input into a HOB list inside the fake Foundation and finds where that list ends.
 * BuildHobList draws a type, a length and, for GUID HOBs, a name choice, appends the HOB, then
 * fills its data; the order of these reads defines how an input maps to a list. The records it
 * returns let EndOfHobList start after the last built HOB and walk only what was added later.
 */
#include "fuzz/HobListBuilder.h"

#include <cstring>

#include "fuzz/FuzzCheck.h"

namespace fuzz {
namespace {

// The pool names, then each with its first half and then its second half changed.
EFI_GUID PoolName(const std::vector<EFI_GUID> &names, size_t choice, FuzzInput &in) {
  // With 3 names, choices 0 to 2 give exact names, 3 to 5 change byte 0, 6 to 8 change byte 15,
  // and 9 reads a name from the input.
  if (names.empty() || choice >= names.size() * 3) {
    EFI_GUID name;
    std::string bytes = in.Bytes(sizeof name);
    bytes.resize(sizeof name, '\0');
    memcpy(&name, bytes.data(), sizeof name);
    // A name from the input stays foreign: the pool names are shaped by their owners.
    for (const EFI_GUID &pooled : names)
      if (memcmp(&pooled, &name, sizeof name) == 0) reinterpret_cast<uint8_t *>(&name)[7] ^= 0x55;
    return name;
  }
  EFI_GUID name = names[choice % names.size()];
  uint8_t *bytes = reinterpret_cast<uint8_t *>(&name);
  if (choice / names.size() == 1) bytes[0] ^= 0x80;
  if (choice / names.size() == 2) bytes[15] ^= 0x01;
  return name;
}

// Three of the eight choices give a GUID HOB. Choice 7 reads the type from the input, the one way
// an end type can arise here; it becomes an unused HOB unless early ends are allowed.
uint16_t HobType(uint8_t choice, FuzzInput &in, bool allowEarlyEnd) {
  static constexpr uint16_t kTypes[] = {EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_MEMORY_ALLOCATION,
                                        EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, EFI_HOB_TYPE_GUID_EXTENSION,
                                        EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_GUID_EXTENSION,
                                        EFI_HOB_TYPE_UNUSED, 0};
  uint16_t type = kTypes[choice % 8];
  if (choice % 8 == 7) type = in.U16();
  if (type == EFI_HOB_TYPE_END_OF_HOB_LIST && !allowEarlyEnd) type = EFI_HOB_TYPE_UNUSED;
  return type;
}

}  // namespace

std::vector<BuiltHob> BuildHobList(fakes::FakePeiFoundation &pei, FuzzInput &in,
                                   const HobListOptions &options) {
  std::vector<BuiltHob> built;
  const size_t count = in.Byte() % (options.maxHobs + 1);
  for (size_t n = 0; n < count && in.Remaining() > 0; ++n) {
    const uint8_t typeChoice = in.Byte();
    const uint16_t type = HobType(typeChoice, in, options.allowEarlyEnd);
    const bool guid = type == EFI_HOB_TYPE_GUID_EXTENSION;
    const uint16_t minimum = guid ? sizeof(EFI_HOB_GUID_TYPE) : sizeof(EFI_HOB_GENERIC_HEADER);
    // Rounds up to a multiple of 8: with maxLength 2048, a draw of 2047 gives 2048 and a draw of 1
    // gives 8, while 0 is raised to the minimum below.
    uint16_t length = static_cast<uint16_t>(((in.U16() % options.maxLength) + 7) & ~7u);
    if (length < minimum) length = minimum;
    const size_t nameChoice = guid ? in.Byte() % (options.names.size() * 3 + 1) : 0;
    // Applied after the rounding, so an entry's length is used as given.
    if (guid && nameChoice < options.minimumLengths.size() && length < options.minimumLengths[nameChoice])
      length = options.minimumLengths[nameChoice];
    auto *header = static_cast<EFI_HOB_GENERIC_HEADER *>(pei.AppendHob(type, length));
    if (header == nullptr) break;
    header->Reserved = in.U32();
    BuiltHob hob{header, type, length, {}};
    uint8_t *data = reinterpret_cast<uint8_t *>(header) + sizeof *header;
    size_t dataSize = length - sizeof *header;
    if (guid) {
      auto *guidHob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(header);
      guidHob->Name = hob.name = PoolName(options.names, nameChoice, in);
      data += sizeof(EFI_GUID);
      dataSize -= sizeof(EFI_GUID);
      // Only exact pool names reach shape; near misses and foreign names take plain input bytes.
      if (nameChoice < options.names.size() && options.shape) {
        options.shape(guidHob, nameChoice, in);
        built.push_back(hob);
        continue;
      }
    }
    // At most 64 bytes are drawn, so one long HOB cannot use up the input.
    std::string bytes = in.Bytes(dataSize < 64 ? dataSize : 64);
    memcpy(data, bytes.data(), bytes.size());
    built.push_back(hob);
  }
  return built;
}

EFI_HOB_GENERIC_HEADER *EndOfHobList(fakes::FakePeiFoundation &pei, const std::vector<BuiltHob> &built) {
  // Past the builder's last HOB lie only HOBs made through CreateHob, then the
  // end HOB; a foreign end HOB among the built ones is stepped over this way.
  uint8_t *at = reinterpret_cast<uint8_t *>(pei.HobList());
  // Without built HOBs the walk starts right after the PHIT.
  at += built.empty() ? pei.HobList()->HobLength
                      : (reinterpret_cast<uint8_t *>(built.back().header) - at) + built.back().length;
  // Bounded by the fake's own end HOB: a walk that steps past it is a finding.
  const uint8_t *const end = reinterpret_cast<uint8_t *>(pei.EndHob());
  while (reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(at)->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST) {
    const uint16_t length = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(at)->HobLength;
    // A zero length would otherwise keep the loop in place forever.
    FUZZ_CHECK(length >= sizeof(EFI_HOB_GENERIC_HEADER) && at + length <= end,
               "HOB at list offset %zu has length %u, past the end HOB",
               size_t(at - reinterpret_cast<uint8_t *>(pei.HobList())), unsigned(length));
    at += length;
  }
  return reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(at);
}

}  // namespace fuzz
