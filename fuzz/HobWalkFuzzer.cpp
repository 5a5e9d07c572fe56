// The support library's HOB walk and GUID HOB creation over HOB lists built
// from the input: any types (an end HOB in the middle too), lengths, GUID
// names that match a searched one in one half only, duplicates, and CreateHob
// recording more than asked or failing.
//
// Properties: every search from every HOB finds what an independent walk of
// the built list finds; AddGuidHob returns the data area of a HOB that carries
// the name and at least the asked length and changes nothing else in the
// list; a CreateHob failure and a null start halt with their reports and
// write nothing.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/AssertionReport.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/HobListBuilder.h"
#include "support/Debug.h"
#include "support/PeiAccess.h"
#include "fakes/FakePeiFoundation.h"

namespace {

constexpr EFI_GUID kJournalName = {0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};
constexpr EFI_GUID kTableName = {0xE701458C, 0x4900, 0x4CA5, {0xB7, 0x72, 0x3D, 0x37, 0x94, 0x9F, 0x79, 0x27}};
constexpr EFI_GUID kAnchorName = {0x89E549B0, 0x7CFE, 0x449D, {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};

// The list as an independent walk sees it: every HOB from the PHIT up to the
// fake Foundation's own end HOB, stepping by the recorded lengths.
std::vector<const EFI_HOB_GENERIC_HEADER *> Walk(fakes::FakePeiFoundation &pei,
                                                 const EFI_HOB_GENERIC_HEADER *end) {
  std::vector<const EFI_HOB_GENERIC_HEADER *> list;
  for (const EFI_HOB_GENERIC_HEADER *h = pei.HobList(); h != end;
       h = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<const uint8_t *>(h) + h->HobLength)) {
    // Bounded: a broken length ends the run with a finding, never a spin.
    FUZZ_CHECK(h->HobLength >= sizeof *h && reinterpret_cast<const uint8_t *>(h) + h->HobLength <=
                                                reinterpret_cast<const uint8_t *>(end),
               "HOB at list offset %zu has length %u, past the end HOB",
               size_t(reinterpret_cast<const uint8_t *>(h) - reinterpret_cast<const uint8_t *>(pei.HobList())),
               unsigned(h->HobLength));
    list.push_back(h);
  }
  list.push_back(end);
  return list;
}

const void *ExpectedOfType(const std::vector<const EFI_HOB_GENERIC_HEADER *> &list, size_t from,
                           uint16_t type) {
  for (size_t j = from; j < list.size(); ++j) {
    if (list[j]->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return nullptr;
    if (list[j]->HobType == type) return list[j];
  }
  return nullptr;
}

const void *ExpectedGuid(const std::vector<const EFI_HOB_GENERIC_HEADER *> &list, size_t from,
                         const EFI_GUID &name) {
  for (size_t j = from; j < list.size(); ++j) {
    if (list[j]->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) return nullptr;
    if (list[j]->HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
        memcmp(&reinterpret_cast<const EFI_HOB_GUID_TYPE *>(list[j])->Name, &name, sizeof name) == 0)
      return list[j];
  }
  return nullptr;
}

void CheckSearches(fakes::FakePeiFoundation &pei, const EFI_HOB_GENERIC_HEADER *end,
                   const std::vector<EFI_GUID> &names, uint16_t extraType) {
  const auto list = Walk(pei, end);
  const uint16_t types[] = {EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_MEMORY_ALLOCATION,
                            EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_UNUSED,
                            EFI_HOB_TYPE_END_OF_HOB_LIST, extraType};
  for (size_t i = 0; i < list.size(); ++i) {
    for (uint16_t type : types)
      FUZZ_CHECK(SeekHobOfType(type, list[i]) == ExpectedOfType(list, i, type),
                 "SeekHobOfType(0x%X) from HOB %zu", type, i);
    for (const EFI_GUID &name : names)
      FUZZ_CHECK(SeekGuidHob(&name, list[i]) == ExpectedGuid(list, i, name),
                 "SeekGuidHob(%08X) from HOB %zu", name.Data1, i);
  }
  for (const EFI_GUID &name : names)
    FUZZ_CHECK(SeekFirstGuidHob(&name) == ExpectedGuid(list, 0, name), "SeekFirstGuidHob(%08X)",
               name.Data1);
}

bool Halts(fakes::ProcessorDouble &cpu, const char *text) { return fuzz::EndsWithReport(cpu.console, text); }

// One AddGuidHob: either a new HOB at the old end of the list with the name
// and at least the asked length, or (when CreateHob fails) the assertion
// halt; nothing before the old end changes either way.
void AddOne(fakes::ProcessorDouble &cpu, fakes::FakePeiFoundation &pei,
            EFI_HOB_GENERIC_HEADER *&end, const EFI_GUID &name, UINTN dataSize, bool mustFail) {
  const uint8_t *start = reinterpret_cast<const uint8_t *>(pei.HobList());
  const size_t used = reinterpret_cast<uint8_t *>(end) - start;
  const std::string before(reinterpret_cast<const char *>(start), used);
  cpu.console.clear();
  void *data = nullptr;
  bool halted = false;
  try {
    data = AddGuidHob(&name, dataSize);
  } catch (const fakes::Halted &) {
    halted = true;
  }
  // The Foundation's own bookkeeping in the PHIT (free memory bottom and end of
  // the list) follows every new HOB; every other byte before the end stays.
  std::string after(reinterpret_cast<const char *>(start), used);
  const size_t bookkeeping = offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryBottom);
  std::string kept = before;
  for (size_t i = bookkeeping; i < bookkeeping + 16 && i < used; ++i) kept[i] = after[i] = 0;
  FUZZ_CHECK(kept == after, "AddGuidHob changed the list before its end");
  if (data == nullptr) {
    FUZZ_CHECK(halted != cpu.releaseHalt && Halts(cpu, "Hob != ((void *) 0)"),
               "AddGuidHob yielded nothing without its assertion");
    FUZZ_CHECK(reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(start + used)->HobType ==
                       EFI_HOB_TYPE_END_OF_HOB_LIST || !mustFail,
               "a failed CreateHob left a HOB");
    return;
  }
  FUZZ_CHECK(!halted && !mustFail, "AddGuidHob returned data although CreateHob failed");
  auto *hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(end);
  FUZZ_CHECK(data == reinterpret_cast<uint8_t *>(hob) + sizeof(EFI_HOB_GUID_TYPE),
             "AddGuidHob returned other than the new HOB's data area");
  FUZZ_CHECK(hob->Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION &&
                 hob->Header.HobLength >= sizeof(EFI_HOB_GUID_TYPE) + dataSize &&
                 memcmp(&hob->Name, &name, sizeof name) == 0,
             "the new HOB lacks its type, length or name");
  end = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<uint8_t *>(hob) + hob->Header.HobLength);
  FUZZ_CHECK(end->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST, "no end HOB after the new one");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::FuzzInput in(data, size);
  fakes::ProcessorDouble cpu;
  mDebugPort = {};
  cpu.cpuid[1] = {};
  const uint8_t mode = in.Byte();
  cpu.releaseHalt = (mode & 1) != 0;
  fakes::FakePeiFoundation pei(cpu, 64 * 1024);

  fuzz::HobListOptions options;
  options.names = {kTableName, kJournalName, kAnchorName};
  options.allowEarlyEnd = true;
  const auto built = fuzz::BuildHobList(pei, in, options);
  EFI_HOB_GENERIC_HEADER *end = fuzz::EndOfHobList(pei, built);

  std::vector<EFI_GUID> names = options.names;
  for (const auto &hob : built)
    if (hob.type == EFI_HOB_TYPE_GUID_EXTENSION) names.push_back(hob.name);
  const uint16_t extraType = in.U16();
  CheckSearches(pei, end, names, extraType);

  // GUID HOBs created through CreateHob, which may record more than asked,
  // yield nothing or fail; the list is searched again after each.
  for (unsigned n = in.Byte() % 4; n > 0; --n) {
    const uint8_t how = in.Byte();
    pei.createHobExtra = static_cast<uint16_t>((how & 3) * 8 * (in.Byte() % 64));
    const bool fail = (how & 0x0C) == 0x0C;
    pei.createHobYieldsNull = fail && (how & 0x10) != 0;
    if (fail && !pei.createHobYieldsNull)
      pei.FailNth(fakes::FakePeiFoundation::Service::CreateHob,
                  pei.Calls(fakes::FakePeiFoundation::Service::CreateHob) + 1, EFI_OUT_OF_RESOURCES);
    const EFI_GUID &name = names[in.Byte() % names.size()];
    AddOne(cpu, pei, end, name, in.U16() % 4096, fail);
    pei.createHobYieldsNull = false;
    CheckSearches(pei, end, names, extraType);
  }

  if ((mode & 2) != 0) {
    cpu.console.clear();
    bool halted = false;
    void *found = nullptr;
    try {
      found = SeekHobOfType(extraType, nullptr);
    } catch (const fakes::Halted &) {
      halted = true;
    }
    FUZZ_CHECK(found == nullptr && halted != cpu.releaseHalt && Halts(cpu, "HobStart != ((void *) 0)"),
               "a null HOB start did not halt with its report");
  }
  return 0;
}
