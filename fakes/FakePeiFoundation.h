// A PEI Foundation for host tests: the services table in PI member order, its
// pointer kept at IDT base - 4 of a fake IDT (the SIDT double returns it), a HOB
// list, a PPI database, status-code forwarding, pool, and fault injection.
#pragma once
#include <cstdint>
#include <map>
#include <stdexcept>
#include <memory>
#include <vector>

#include "efi/PeiServices.h"
#include "efi/StatusCodePpi.h"
#include "fakes/ProcessorDouble.h"
#include "fakes/GuardBytes.h"


namespace fakes {

// Thrown by a service call that finds a HOB header (the end HOB's included)
// overwritten: the list can no longer be walked, so the module is stopped
// before it walks into the damage.
struct BrokenHobList : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FakePeiFoundation {
 public:
  enum class Service { InstallPpi, ReInstallPpi, LocatePpi, GetHobList, CreateHob, AllocatePool,
                       ReportStatusCode, GetBootMode };

  explicit FakePeiFoundation(ProcessorDouble &cpu, size_t hobListBytes = 256 * 1024);
  ~FakePeiFoundation();
  FakePeiFoundation(const FakePeiFoundation &) = delete;
  FakePeiFoundation &operator=(const FakePeiFoundation &) = delete;

  // The value every service takes first; also what the IDT slot holds.
  const EFI_PEI_SERVICES **PeiServices() { return &anchor_.pointer; }
  EFI_PEI_SERVICES &Table() { return table_; }
  // Writes 0 (or another value) into the slot at IDT base - 4.
  void SetServicesSlot(uint32_t value);
  uint32_t IdtBase() const;

  // HOB list: PHIT first, end HOB last; new HOBs go in before the end. The
  // PHIT's memory fields describe the buffer and EfiEndOfHobList the end HOB.
  // Bytes between the length a CreateHob caller asked and the length recorded
  // (the rounding to 8 and createHobExtra) keep the buffer's fill kHobFill as
  // guard bytes, and the type and length of every HOB header (all of the end
  // HOB's) are guarded too: both are checked with the pool guards, and a
  // service called on a list with a damaged header throws BrokenHobList (a
  // service call looks at the headers of the HOBs made through CreateHob, the
  // ones after them and the end HOB; CheckGuards and the teardown at all).
  EFI_HOB_GENERIC_HEADER *HobList() { return reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(hobs_); }
  EFI_HOB_GENERIC_HEADER *EndHob() { return end_; }
  // Moves the whole list to new memory, as a Foundation does when it leaves
  // temporary RAM: PHIT and GetHobList follow, and the old copy is made
  // inaccessible, so a module that kept an address from before faults at its
  // first access, and the crash report names the old copy. Returns the old
  // start.
  EFI_HOB_GENERIC_HEADER *MigrateHobList();
  static constexpr uint8_t kOldCopyFill = 0xC3;
  static constexpr uint8_t kHobFill = 0xA5;  // the buffer before any HOB is made
  size_t HobListBytes() const { return hobBytes_; }
  // Appends a HOB as CreateHob would (recorded length may exceed the asked one).
  void *AppendHob(uint16_t type, uint16_t length, uint16_t recordedLength = 0);
  void *AppendGuidHob(const EFI_GUID &name, const void *data, uint16_t dataSize);
  // All GUID HOBs of that name, in list order (start of each HOB). The walk
  // stays inside the buffer: a HOB shorter than a header, or one that runs past
  // the buffer, fails the test with its offset and ends the walk.
  std::vector<EFI_HOB_GUID_TYPE *> GuidHobs(const EFI_GUID &name);
  // Every HOB from the PHIT up to and including the end HOB, walked the same way.
  std::vector<EFI_HOB_GENERIC_HEADER *> Hobs();
  // What each successful CreateHob was asked, in call order (offset in the list).
  struct CreatedHob {
    size_t offset;
    uint16_t asked, recorded;
    bool reported;
    size_t header;  // its entry among the recorded headers
  };
  const std::vector<CreatedHob> &CreatedHobs() const { return created_; }
  // CreateHob records this many bytes more than asked (rounded to 8 by the caller).
  uint16_t createHobExtra = 0;
  // CreateHob returns EFI_SUCCESS with a null HOB.
  bool createHobYieldsNull = false;
  // GetHobList hands back a null list with EFI_SUCCESS.
  bool hobListNull = false;
  EFI_BOOT_MODE bootMode = 0;  // BOOT_WITH_FULL_CONFIGURATION

  // PPI database.
  struct PpiEntry {
    const EFI_PEI_PPI_DESCRIPTOR *descriptor;
  };
  std::vector<PpiEntry> ppis;
  void *FindPpi(const EFI_GUID &guid, UINTN instance = 0) const;
  const EFI_PEI_PPI_DESCRIPTOR *FindDescriptor(const EFI_GUID &guid, UINTN instance = 0) const;
  size_t PpiCount(const EFI_GUID &guid) const;

  // Pool: each block is exactly the size asked, followed by guard bytes (plain
  // build) or ASan's redzone (sanitizer build); blocks stay valid until the
  // foundation is destroyed. Guards are checked on every service call, by
  // CheckGuards() and at teardown; a damaged one fails the running test and
  // names the block (its number, size and the byte written).
  struct PoolBlock {
    uint8_t *data;
    size_t size;
  };
  size_t poolBlocks() const { return pool_.size(); }
  const std::vector<PoolBlock> &Pool() const { return pool_; }
  static constexpr uint8_t kPoolFill = 0xAF;   // what a new block holds
  static constexpr uint8_t kGuardFill = ::fakes::kGuardFill;  // guard bytes after blocks and HOBs
  static constexpr size_t kPoolGuard = ::fakes::kPoolGuard;
  // Checks every guard now (the service calls do it too); a damaged guard is
  // reported once.
  void CheckGuards();

  // Fault injection: the Nth call (1-based) of a service returns status without
  // doing anything.
  void FailNth(Service service, unsigned n, EFI_STATUS status);
  // A failed AllocatePool or CreateHob (injected fault) still stores a pointer
  // into its output: a decoy block that must be neither written (checked with
  // the guards) nor, in the sanitizer build, read (poisoned).
  bool failureSetsBuffer = false;
  void *Decoy();
  static constexpr size_t kDecoyBytes = DecoyBlock::kBytes;
  static constexpr uint8_t kDecoyFill = DecoyBlock::kFill;
  unsigned Calls(Service service) const;
  // The PeiServices argument of every call, to check what modules pass.
  std::vector<const EFI_PEI_SERVICES **> servicesArguments;

  // Internal dispatch from the EFIAPI thunks.
  struct Anchor {
    const EFI_PEI_SERVICES *pointer;
    FakePeiFoundation *owner;
  };
  static FakePeiFoundation &From(const EFI_PEI_SERVICES **services);
  bool Enter(Service service, const EFI_PEI_SERVICES **services, EFI_STATUS &status);
  EFI_STATUS DoInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *list);
  EFI_STATUS DoReInstallPpi(const EFI_PEI_PPI_DESCRIPTOR *oldPpi,
                            const EFI_PEI_PPI_DESCRIPTOR *newPpi);
  EFI_STATUS DoLocatePpi(const EFI_GUID *guid, UINTN instance, EFI_PEI_PPI_DESCRIPTOR **descriptor,
                         void **ppi);
  EFI_STATUS DoCreateHob(uint16_t type, uint16_t length, void **hob);
  EFI_STATUS DoAllocatePool(UINTN size, void **buffer);
  void FailedOutput(void **buffer);

 private:
  ProcessorDouble &cpu_;
  EFI_PEI_SERVICES table_{};
  Anchor anchor_;
  alignas(8) uint8_t idt_[8 + 256 * 8] = {};
  uint8_t *hobs_;
  size_t hobBytes_;
  EFI_HOB_GENERIC_HEADER *end_;
  std::vector<PoolBlock> pool_;
  std::vector<bool> poolReported_;
  std::vector<CreatedHob> created_;
  struct HeaderRecord {
    size_t offset;
    uint16_t type, length;
  };
  std::vector<HeaderRecord> headers_;  // every HOB before the end HOB
  long reportedHeader_ = -1;  // the damaged header reported last, reported once
  // The first HOB whose header changed (the end HOB as headers_.size()), or -1;
  // all headers, or only those a module's CreateHob HOBs border.
  long DamagedHeader(bool all) const;
  long CheckGuards(bool allHeaders);
  std::vector<uint8_t *> oldCopies_;
  size_t MappedBytes() const;
  uint8_t *MapHobBuffer();
  void UpdatePhit();
  DecoyBlock decoy_{8};
  struct Fault {
    unsigned n;
    EFI_STATUS status;
  };
  std::multimap<Service, Fault> faults_;
  std::map<Service, unsigned> calls_;
  IdtrImage savedIdtr_;
};

bool SameGuid(const EFI_GUID &a, const EFI_GUID &b);

}  // namespace fakes
