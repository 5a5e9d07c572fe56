/*
 * Lets PEI modules run on the host against a services table whose served entries are the thunks
 * below. A thunk finds the owning object from the services pointer, passes Enter, which checks
 * guards, counts the call and applies injected faults, and then works on the object's state,
 * mostly through a Do method. The HOB list sits in a mapped buffer: hobs_ is its start, end_ the
 * point where AppendHob adds, and headers_ a separate record of header types and lengths that
 * DamagedHeader compares with the buffer. These records hold offsets and so survive
 * MigrateHobList; the PHIT's addresses do not and are rebuilt by UpdatePhit.
 */
#include "fakes/FakePeiFoundation.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "fakes/CrashReport.h"


namespace fakes {

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b) { return memcmp(&a, &b, sizeof a) == 0; }

namespace {

using S = FakePeiFoundation::Service;

EFI_STATUS EFIAPI InstallPpiThunk(const EFI_PEI_SERVICES **s, const EFI_PEI_PPI_DESCRIPTOR *list) {
  auto &f = FakePeiFoundation::From(s);
  EFI_STATUS status;
  // A false from Enter means an injected fault: status then holds the code to return and the
  // service does nothing. On true, status has not been set and must not be read.
  if (!f.Enter(S::InstallPpi, s, status)) return status;
  return f.DoInstallPpi(list);
}
EFI_STATUS EFIAPI ReInstallPpiThunk(const EFI_PEI_SERVICES **s, const EFI_PEI_PPI_DESCRIPTOR *o,
                                    const EFI_PEI_PPI_DESCRIPTOR *n) {
  auto &f = FakePeiFoundation::From(s);
  EFI_STATUS status;
  if (!f.Enter(S::ReInstallPpi, s, status)) return status;
  return f.DoReInstallPpi(o, n);
}
EFI_STATUS EFIAPI LocatePpiThunk(const EFI_PEI_SERVICES **s, const EFI_GUID *guid, UINTN instance,
                                 EFI_PEI_PPI_DESCRIPTOR **descriptor, void **ppi) {
  auto &f = FakePeiFoundation::From(s);
  EFI_STATUS status;
  if (!f.Enter(S::LocatePpi, s, status)) return status;
  return f.DoLocatePpi(guid, instance, descriptor, ppi);
}
EFI_STATUS EFIAPI GetBootModeThunk(const EFI_PEI_SERVICES **s, EFI_BOOT_MODE *mode) {
  auto &f = FakePeiFoundation::From(s);
  EFI_STATUS status;
  if (!f.Enter(S::GetBootMode, s, status)) return status;
  // Tested after Enter, so a call with a null pointer still counts for Calls and FailNth.
  if (mode == nullptr) return EFI_INVALID_PARAMETER;
  *mode = f.bootMode;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI GetHobListThunk(const EFI_PEI_SERVICES **s, void **list) {
  auto &f = FakePeiFoundation::From(s);
  EFI_STATUS status;
  if (!f.Enter(S::GetHobList, s, status)) return status;
  *list = f.hobListNull ? nullptr : f.HobList();
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI CreateHobThunk(const EFI_PEI_SERVICES **s, UINT16 type, UINT16 length,
                                 void **hob) {
  auto &f = FakePeiFoundation::From(s);
  EFI_STATUS status;
  // Only an injected fault leads to FailedOutput; when DoCreateHob itself fails, the caller's
  // pointer keeps its old value.
  if (!f.Enter(S::CreateHob, s, status)) {
    f.FailedOutput(hob);
    return status;
  }
  return f.DoCreateHob(type, length, hob);
}
EFI_STATUS EFIAPI AllocatePoolThunk(const EFI_PEI_SERVICES **s, UINTN size, void **buffer) {
  auto &f = FakePeiFoundation::From(s);
  EFI_STATUS status;
  if (!f.Enter(S::AllocatePool, s, status)) {
    f.FailedOutput(buffer);
    return status;
  }
  return f.DoAllocatePool(size, buffer);
}
EFI_STATUS EFIAPI ReportStatusCodeThunk(const EFI_PEI_SERVICES **s, EFI_STATUS_CODE_TYPE type,
                                        EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                        const EFI_GUID *caller, const EFI_STATUS_CODE_DATA *data) {
  auto &f = FakePeiFoundation::From(s);
  EFI_STATUS status;
  if (!f.Enter(S::ReportStatusCode, s, status)) return status;
  static const EFI_GUID progress = EFI_PEI_PROGRESS_CODE_PPI_GUID;
  // The database is searched on each call, so a PPI installed or replaced between two calls takes
  // effect at once. FindPpi is called directly, not through the table, so the search does not
  // count as a LocatePpi call.
  auto *ppi = static_cast<EFI_PEI_PROGRESS_CODE_PPI *>(f.FindPpi(progress));
  if (ppi == nullptr) return EFI_NOT_AVAILABLE_YET;
  return ppi->ReportStatusCode(s, type, value, instance, caller, data);
}
EFI_STATUS EFIAPI UnusedServiceThunk(void) {
  ADD_FAILURE() << "a PEI service the modules never use was called";
  return EFI_UNSUPPORTED;
}

}  // namespace

FakePeiFoundation::FakePeiFoundation(ProcessorDouble &cpu, size_t hobListBytes)
    : cpu_(cpu), anchor_{&table_, this}, hobBytes_(hobListBytes) {
  table_.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  table_.Hdr.Revision = (1u << 16) | 70;
  table_.Hdr.HeaderSize = sizeof table_;
  // Treats everything behind the header as an array of pointers and fills it with the failing
  // thunk. This has to come before the assignments below, which overwrite the served slots. CpuIo
  // and PciCfg point to interfaces, not functions, so they are set to null afterwards.
  auto *slots = reinterpret_cast<EFI_PEI_UNUSED_SERVICE *>(&table_.InstallPpi);
  for (size_t i = 0; i < (sizeof table_ - sizeof table_.Hdr) / sizeof(void *); ++i)
    slots[i] = UnusedServiceThunk;
  table_.InstallPpi = InstallPpiThunk;
  table_.ReInstallPpi = ReInstallPpiThunk;
  table_.LocatePpi = LocatePpiThunk;
  table_.GetBootMode = GetBootModeThunk;
  table_.GetHobList = GetHobListThunk;
  table_.CreateHob = CreateHobThunk;
  table_.AllocatePool = AllocatePoolThunk;
  table_.ReportStatusCode = ReportStatusCodeThunk;
  table_.CpuIo = nullptr;
  table_.PciCfg = nullptr;

  // IDT with the services slot in the 4 bytes just below its base.
  SetServicesSlot(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&anchor_.pointer)));
  // Saved before the overwrite so that the destructor can give the processor double its former
  // IDTR back.
  savedIdtr_ = cpu_.idtr;
  cpu_.idtr.Base = IdtBase();
  // An IDTR limit is the offset of the last byte: 256 gates of 8 bytes give 2048 - 1 = 2047.
  cpu_.idtr.Limit = 256 * 8 - 1;

  hobs_ = MapHobBuffer();
  memset(hobs_, kHobFill, hobBytes_);  // HOB data is not cleared by CreateHob
  auto *phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(hobs_);
  memset(phit, 0, sizeof *phit);
  phit->Header.HobType = EFI_HOB_TYPE_HANDOFF;
  phit->Header.HobLength = sizeof *phit;
  phit->Version = 9;
  // The PHIT takes index 0 of headers_ and AppendHob adds the rest in list order, so index + 1 is
  // the next HOB in the list; DamagedHeader relies on this.
  headers_.push_back({0, EFI_HOB_TYPE_HANDOFF, sizeof *phit});
  end_ = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(hobs_ + sizeof *phit);
  end_->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  end_->HobLength = sizeof *end_;
  end_->Reserved = 0;
  UpdatePhit();
}

// Works from hobs_ and end_, so it has to run after either of them changes. Free memory starts
// right behind the end HOB and stops at hobBytes_, not at the end of the page-rounded mapping.
void FakePeiFoundation::UpdatePhit() {
  auto *phit = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(hobs_);
  auto address = [](const void *p) { return static_cast<EFI_PHYSICAL_ADDRESS>(reinterpret_cast<uintptr_t>(p)); };
  phit->EfiMemoryBottom = address(hobs_);
  phit->EfiMemoryTop = address(hobs_ + hobBytes_);
  phit->EfiFreeMemoryTop = address(hobs_ + hobBytes_);
  phit->EfiFreeMemoryBottom = address(end_ + 1);
  phit->EfiEndOfHobList = address(end_);
}

// Rounds up to whole pages because mprotect needs a page-aligned start for the inaccessible part.
// With 4096-byte pages, 10000 bytes give 14095 / 4096 = 3 pages, or 12288 bytes.
size_t FakePeiFoundation::MappedBytes() const {
  size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (hobBytes_ + page - 1) / page * page;
}

// The buffer is followed by an inaccessible 64 KiB, more than any HobLength, so
// a walk that steps past the end HOB faults on its first read there, named.
constexpr size_t kRunOffBytes = 64 * 1024;
constexpr char kRunOffName[] = "the space past the HOB list's buffer (a walk stepped beyond the end HOB)";

// Buffer and inaccessible tail are one mapping, so munmap has to be given MappedBytes() +
// kRunOffBytes. A failed mmap throws besides failing the test, since the callers use the result
// without a check.
uint8_t *FakePeiFoundation::MapHobBuffer() {
  void *at = mmap(nullptr, MappedBytes() + kRunOffBytes, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) {
    ADD_FAILURE() << "no memory for a HOB list of " << hobBytes_ << " bytes";
    throw std::bad_alloc();
  }
  auto *buffer = static_cast<uint8_t *>(at);
  mprotect(buffer + MappedBytes(), kRunOffBytes, PROT_NONE);
  NameRegion(buffer + MappedBytes(), kRunOffBytes, kRunOffName);
  return buffer;
}

EFI_HOB_GENERIC_HEADER *FakePeiFoundation::MigrateHobList() {
  // Checked before the copy, so damage is reported while the list is still where the module wrote
  // to it.
  CheckGuards();
  uint8_t *old = hobs_;
  hobs_ = MapHobBuffer();
  memcpy(hobs_, old, hobBytes_);
  // end_ keeps its distance from the start of the list. It has to be moved before UpdatePhit,
  // which derives addresses from it.
  end_ = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(hobs_ + (reinterpret_cast<uint8_t *>(end_) - old));
  UpdatePhit();
  // The temporary memory is gone: any access faults, and the crash report
  // names the old copy.
  memset(old, kOldCopyFill, hobBytes_);
  mprotect(old, MappedBytes(), PROT_NONE);
  // The tail's own name is dropped because the next call names the whole old mapping, tail
  // included. The destructor can therefore forget an old copy by its start address alone.
  ForgetRegion(old + MappedBytes());
  NameRegion(old, MappedBytes() + kRunOffBytes,
             "the HOB list's copy left behind by a migration (an address kept from before the "
             "list moved)");
  // The old mapping is held until the destructor, so a later mmap cannot be given the same
  // addresses and make a stale pointer work again.
  oldCopies_.push_back(old);
  return reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(old);
}

FakePeiFoundation::~FakePeiFoundation() {
  // Has to come first: it reads the HOB buffer and the pool blocks that are released below.
  CheckGuards();
  cpu_.idtr = savedIdtr_;
  ForgetRegion(hobs_ + MappedBytes());
  munmap(hobs_, MappedBytes() + kRunOffBytes);
  for (auto *old : oldCopies_) {
    ForgetRegion(old);
    munmap(old, MappedBytes() + kRunOffBytes);
  }
  for (auto &b : pool_) free(b.data);
}

void *FakePeiFoundation::Decoy() { return decoy_.Get(); }

void FakePeiFoundation::FailedOutput(void **buffer) {
  if (failureSetsBuffer && buffer != nullptr) *buffer = Decoy();
}

namespace {

}  // namespace

void FakePeiFoundation::CheckGuards() { CheckGuards(true); }

// Every service call checks what a module can reach cheaply: the pool, the
// bytes after what each CreateHob caller asked, the headers of each created HOB
// and of the HOB after it, and the end HOB; all headers are checked at the
// teardown, before a migration and when a test asks. Service calls so stay
// cheap on long lists (the status-code bench walks 1000 HOBs).
long FakePeiFoundation::CheckGuards(bool allHeaders) {
  for (size_t i = 0; i < pool_.size(); ++i) {
    if (kPoolGuard == 0 || poolReported_[i]) continue;
    // A result below the count is the offset of the first changed guard byte; adding the block's
    // size gives its position counted from the block's start.
    size_t bad = FirstNotFill(pool_[i].data + pool_[i].size, kPoolGuard, kGuardFill);
    if (bad < kPoolGuard) {
      poolReported_[i] = true;
      ADD_FAILURE() << "pool block " << i + 1 << " of " << poolBlocks() << " ("
                    << pool_[i].size << " bytes at " << static_cast<void *>(pool_[i].data)
                    << ") was written past its end: byte " << pool_[i].size + bad << " is 0x"
                    << std::hex << unsigned(pool_[i].data[pool_[i].size + bad]);
    }
  }
  for (auto &h : created_) {
    if (h.reported) continue;
    // The guard is what lies between the asked and the recorded length. For 29 bytes asked and 32
    // recorded, bytes 29 to 31 must still hold kHobFill; when both lengths are equal there is
    // nothing to check.
    size_t bad = FirstNotFill(hobs_ + h.offset + h.asked, h.recorded - h.asked, kHobFill);
    if (bad < size_t(h.recorded - h.asked)) {
      h.reported = true;
      auto *header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(hobs_ + h.offset);
      ADD_FAILURE() << "the HOB of type 0x" << std::hex << header->HobType << std::dec
                    << " at list offset " << h.offset << " (" << h.asked << " bytes asked, "
                    << h.recorded << " recorded) was written past the length asked: byte "
                    << h.asked + bad;
    }
  }
  const long damaged = DamagedHeader(allHeaders);
  if (damaged >= 0 && damaged != reportedHeader_) {
    reportedHeader_ = damaged;
    // Indexes of recorded headers are below headers_.size(), so that value is free to stand for
    // the end HOB, which has no entry of its own.
    if (size_t(damaged) == headers_.size()) {
      ADD_FAILURE() << "the end HOB at list offset " << reinterpret_cast<uint8_t *>(end_) - hobs_
                    << " was overwritten (type 0x" << std::hex << end_->HobType << ", length 0x"
                    << end_->HobLength << ")";
    } else {
      const HeaderRecord &r = headers_[damaged];
      auto *h = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(hobs_ + r.offset);
      ADD_FAILURE() << "the header of the HOB at list offset " << r.offset << " (type 0x" << std::hex
                    << r.type << ", length 0x" << r.length << ") was overwritten: type 0x"
                    << h->HobType << ", length 0x" << h->HobLength;
    }
  }
  // Like pool and tail damage, a written decoy fails the test but does not change the return
  // value, so the service call goes on.
  if (size_t bad = decoy_.FirstWritten(); bad < kDecoyBytes) {
    ADD_FAILURE() << "the buffer a failed AllocatePool/CreateHob left behind was written at byte "
                  << bad;
  }
  return damaged;
}

// The base lies 8 bytes into idt_, which leaves room below it for the slot: base - 4 is idt_ + 4,
// where SetServicesSlot writes.
uint32_t FakePeiFoundation::IdtBase() const {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(idt_ + 8));
}

void FakePeiFoundation::SetServicesSlot(uint32_t value) { memcpy(idt_ + 4, &value, 4); }

// Needs the very address PeiServices() returns. The owner is read from the memory next to that
// pointer, so a copy of the table pointer stored elsewhere will not do.
FakePeiFoundation &FakePeiFoundation::From(const EFI_PEI_SERVICES **services) {
  // The services pointer is the first member of the anchor, beside its owner.
  return *reinterpret_cast<const Anchor *>(services)->owner;
}

long FakePeiFoundation::DamagedHeader(bool all) const {
  // For ordinary HOBs only type and length are compared; Reserved is compared for the end HOB
  // alone.
  auto changed = [&](size_t i) {
    auto *h = reinterpret_cast<const EFI_HOB_GENERIC_HEADER *>(hobs_ + headers_[i].offset);
    return h->HobType != headers_[i].type || h->HobLength != headers_[i].length;
  };
  if (all) {
    for (size_t i = 0; i < headers_.size(); ++i)
      if (changed(i)) return long(i);
  } else {
    for (const auto &c : created_) {
      if (changed(c.header)) return long(c.header);
      // The HOB behind a created one is included because an overrun lands there first. If the
      // created HOB is the last, its neighbour is the end HOB, which is tested below in both
      // modes.
      if (c.header + 1 < headers_.size() && changed(c.header + 1)) return long(c.header + 1);
    }
  }
  if (end_->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST || end_->HobLength != sizeof *end_ ||
      end_->Reserved != 0)
    return long(headers_.size());
  return -1;
}

bool FakePeiFoundation::Enter(Service service, const EFI_PEI_SERVICES **services,
                              EFI_STATUS &status) {
  // Runs before the call is recorded, so a call that throws appears neither in servicesArguments
  // nor in Calls.
  if (CheckGuards(false) >= 0)
    throw BrokenHobList("a service was called on a HOB list with an overwritten header");
  servicesArguments.push_back(services);
  unsigned n = ++calls_[service];
  auto range = faults_.equal_range(service);
  // A service may have several faults, and each fits one call number. After FailNth(CreateHob, 2,
  // status) the first call works, the second returns status and the third works again; the failed
  // call is counted too.
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.n == n) {
      status = it->second.status;
      return false;
    }
  }
  return true;
}

// n counts from the construction of the object, not from this call: after three calls of a
// service, 4 means the next one, and 3 or less has no effect.
void FakePeiFoundation::FailNth(Service service, unsigned n, EFI_STATUS status) {
  faults_.insert({service, {n, status}});
}

unsigned FakePeiFoundation::Calls(Service service) const {
  // Uses find because operator[] would insert an entry, which a const method cannot do.
  auto it = calls_.find(service);
  return it == calls_.end() ? 0 : it->second;
}

// Puts the new header over the old end HOB and writes a new end HOB behind it. The payload is not
// touched and keeps the buffer's fill. Lengths are taken as given; rounding to 8 is up to the
// callers.
void *FakePeiFoundation::AppendHob(uint16_t type, uint16_t length, uint16_t recordedLength) {
  if (recordedLength < length) recordedLength = length;
  uint8_t *at = reinterpret_cast<uint8_t *>(end_);
  // Room is needed for the new end header as well. With the end HOB at offset 56 of a 256-byte
  // buffer, 192 bytes just fit: 56 + 192 + 8 = 256. On null the list is unchanged.
  if (at + recordedLength + sizeof(EFI_HOB_GENERIC_HEADER) > hobs_ + hobBytes_) return nullptr;
  auto *hob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(at);
  hob->HobType = type;
  hob->HobLength = recordedLength;
  hob->Reserved = 0;
  headers_.push_back({size_t(at - hobs_), type, recordedLength});
  end_ = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(at + recordedLength);
  end_->HobType = EFI_HOB_TYPE_END_OF_HOB_LIST;
  end_->HobLength = sizeof *end_;
  end_->Reserved = 0;
  UpdatePhit();
  return hob;
}

void *FakePeiFoundation::AppendGuidHob(const EFI_GUID &name, const void *data, uint16_t dataSize) {
  // The 24-byte GUID HOB header plus data is rounded up to 8: 5 data bytes give (24 + 5 + 7) & ~7
  // = 32. The HOB is not entered in created_, so its padding is not guarded, but its header is.
  auto *hob = static_cast<EFI_HOB_GUID_TYPE *>(
      AppendHob(EFI_HOB_TYPE_GUID_EXTENSION, (sizeof(EFI_HOB_GUID_TYPE) + dataSize + 7) & ~7u));
  if (hob == nullptr) return nullptr;
  hob->Name = name;
  if (data != nullptr) memcpy(hob + 1, data, dataSize);
  return hob;
}

std::vector<EFI_HOB_GENERIC_HEADER *> FakePeiFoundation::Hobs() {
  std::vector<EFI_HOB_GENERIC_HEADER *> out;
  size_t at = 0;
  while (true) {
    // Tested before the header is read, so the walk does not read beyond hobBytes_ even when the
    // end HOB is gone.
    if (at + sizeof(EFI_HOB_GENERIC_HEADER) > hobBytes_) {
      ADD_FAILURE() << "the HOB list runs past its buffer: no end HOB within " << hobBytes_
                    << " bytes";
      break;
    }
    auto *h = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(hobs_ + at);
    out.push_back(h);
    if (h->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) break;
    // The lengths come from the buffer, not from headers_, so they may be damaged. A length of 0
    // would otherwise keep the walk at the same offset for good.
    if (h->HobLength < sizeof *h || at + h->HobLength > hobBytes_) {
      ADD_FAILURE() << "the HOB at list offset " << at << " (type 0x" << std::hex << h->HobType
                    << ") has length 0x" << h->HobLength << std::dec
                    << ": shorter than a header or past the buffer";
      break;
    }
    at += h->HobLength;
  }
  return out;
}

std::vector<EFI_HOB_GUID_TYPE *> FakePeiFoundation::GuidHobs(const EFI_GUID &name) {
  std::vector<EFI_HOB_GUID_TYPE *> out;
  for (auto *h : Hobs()) {
    auto *g = reinterpret_cast<EFI_HOB_GUID_TYPE *>(h);
    // The length is tested before Name is read, since a shorter HOB does not hold a whole GUID.
    if (h->HobType == EFI_HOB_TYPE_GUID_EXTENSION && h->HobLength >= sizeof *g &&
        SameGuid(g->Name, name))
      out.push_back(g);
  }
  return out;
}

EFI_STATUS FakePeiFoundation::DoCreateHob(uint16_t type, uint16_t length, void **hob) {
  // A length below the header size would also place the guard bytes inside the header that
  // AppendHob writes.
  if (hob == nullptr || length < sizeof(EFI_HOB_GENERIC_HEADER)) return EFI_INVALID_PARAMETER;
  if (createHobYieldsNull) {
    *hob = nullptr;
    return EFI_SUCCESS;
  }
  // For length 29 and createHobExtra 8, asked is 36 & ~7 = 32 and recorded is 40. The sums are 32
  // bits wide, so a length of 0xFFFF gives 0x10000 and is refused instead of wrapping to 0; 0xFFF8
  // is the largest multiple of 8 that HobLength can hold.
  uint32_t asked = (length + 7u) & ~7u;
  uint32_t recorded = asked + createHobExtra;
  if (recorded > 0xFFF8) return EFI_OUT_OF_RESOURCES;
  void *created = AppendHob(type, static_cast<uint16_t>(asked), static_cast<uint16_t>(recorded));
  if (created == nullptr) return EFI_OUT_OF_RESOURCES;
  // Stores the length before rounding, so the rounding bytes count as guard. headers_.size() - 1
  // is the entry AppendHob has just added.
  created_.push_back({size_t(static_cast<uint8_t *>(created) - hobs_), length,
                      static_cast<uint16_t>(recorded), false, headers_.size() - 1});
  *hob = created;
  return EFI_SUCCESS;
}

EFI_STATUS FakePeiFoundation::DoInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *list) {
  if (list == nullptr) return EFI_INVALID_PARAMETER;
  // A list without its end flag fails the test instead of being read on and on.
  constexpr size_t kLongestList = 64;
  for (size_t n = 0;; ++n) {
    const auto *d = list + n;
    // Tested before the descriptor is read, so entry 64 and those beyond it are not touched.
    if (n == kLongestList) {
      ADD_FAILURE() << "InstallPpi: no descriptor with the end-of-list flag among the first "
                    << kLongestList;
      return EFI_INVALID_PARAMETER;
    }
    if ((d->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || d->Guid == nullptr)
      return EFI_INVALID_PARAMETER;
    // Only the address is kept, so the caller's descriptors have to outlive their entries in the
    // database.
    ppis.push_back({d});
    if (d->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS FakePeiFoundation::DoReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *oldPpi,
                                             const EFI_PEI_PPI_DESCRIPTOR *newPpi) {
  if (oldPpi == nullptr || newPpi == nullptr) return EFI_INVALID_PARAMETER;
  if ((newPpi->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0) return EFI_INVALID_PARAMETER;
  for (auto &e : ppis) {
    // Matches the descriptor's address, not its GUID. The entry is replaced in place and so keeps
    // its position, on which instance numbers depend.
    if (e.descriptor == oldPpi) {
      e.descriptor = newPpi;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Instances count from 0 in database order among entries with the same GUID: instance 1 passes
// over the first match and returns the second. Null means there are too few matches.
const EFI_PEI_PPI_DESCRIPTOR *FakePeiFoundation::FindDescriptor(const EFI_GUID &guid,
                                                               UINTN instance) const {
  for (const auto &e : ppis) {
    if (SameGuid(*e.descriptor->Guid, guid)) {
      if (instance == 0) return e.descriptor;
      --instance;
    }
  }
  return nullptr;
}

void *FakePeiFoundation::FindPpi(const EFI_GUID &guid, UINTN instance) const {
  const auto *d = FindDescriptor(guid, instance);
  return d == nullptr ? nullptr : d->Ppi;
}

size_t FakePeiFoundation::PpiCount(const EFI_GUID &guid) const {
  size_t n = 0;
  for (const auto &e : ppis) n += SameGuid(*e.descriptor->Guid, guid);
  return n;
}

EFI_STATUS FakePeiFoundation::DoLocatePpi(const EFI_GUID *guid, UINTN instance,
                                          EFI_PEI_PPI_DESCRIPTOR **descriptor, void **ppi) {
  if (guid == nullptr || ppi == nullptr) return EFI_INVALID_PARAMETER;
  const auto *d = FindDescriptor(*guid, instance);
  if (d == nullptr) return EFI_NOT_FOUND;
  // The descriptor output is optional, unlike ppi. Neither is written when nothing is found.
  if (descriptor != nullptr) *descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(d);
  *ppi = d->Ppi;
  return EFI_SUCCESS;
}

EFI_STATUS FakePeiFoundation::DoAllocatePool(UINTN size, void **buffer) {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  // Exact size: the sanitizer's redzone (or the guard) starts at byte `size`.
  auto *data = static_cast<uint8_t *>(malloc(size + kPoolGuard == 0 ? 1 : size + kPoolGuard));
  // Without a guard, a request for 0 bytes asks malloc for 1, because malloc(0) may return null
  // and would be taken for a lack of memory here.
  if (data == nullptr) return EFI_OUT_OF_RESOURCES;
  memset(data, kPoolFill, size);
  memset(data + size, kGuardFill, kPoolGuard);
  pool_.push_back({data, size});
  // Added together with the pool_ entry, since CheckGuards uses one index for both vectors.
  poolReported_.push_back(false);
  *buffer = data;
  return EFI_SUCCESS;
}

}  // namespace fakes
