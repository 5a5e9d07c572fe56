// The whole S3 resume on the Wakeup test platform (its resume fixture: the
// store and records at their real addresses, stand-ins for SMM's S3 code,
// the boot script executor and the waking vectors entered by real stack
// switches, the 64-bit switch recorded, not taken) with records taken from
// the input: the pointer and content lock boxes, AcpiS3Context (FACS address,
// executor stack), the executor record, SmmS3Record signatures and fields,
// the FACS fields, ScriptStatus, and the MM access and communication PPIs.
//
// Properties: the resume ends where the records say it must (a halt, the
// 64-bit switch, the executor, the 16-bit or the 32-bit waking vector), it
// writes nothing in the platform memory outside the home ranges of the lock
// boxes, the return part of SmmS3Record and the two stacks the records name,
// and the stand-ins see no unexpected call.
#include <gtest/gtest.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "wakeup/LockBoxStore.h"
#include "wakeup/tests/ResumeFixture.h"

namespace {

using wakeup_test::Outcome;
using wakeup_test::PlatformMemory;

constexpr uint32_t kOtherFacs = wakeup_test::kRamBase + 0x3000;  // a second FACS-like block
constexpr uint64_t kFourGiB = 0x100000000ull;

// The lock boxes the fixture saves, by slot.
enum Slot : unsigned { kAnchorBox, kContextBox, kExecutorPointerBox, kExecutorBox, kExtraBox };

struct ResumeCase : wakeup_test::ResumeTest {
  void TestBody() override {}
};

const char *OutcomeName(Outcome o) {
  static const char *const names[] = {"none", "returned", "halted", "64-bit switch", "executor", "16-bit vector",
                                      "32-bit vector", "crashed"};
  return names[static_cast<int>(o)];
}

uint64_t Upper(fuzz::FuzzInput &in) { return (in.Byte() & 1) ? static_cast<uint64_t>(in.U32()) << 32 : 0; }
uint64_t U64(fuzz::FuzzInput &in) {
  const uint64_t low = in.U32();
  return low | static_cast<uint64_t>(in.U32()) << 32;
}

// A FACS from the input: signature right or not, either vector, any flags.
void MakeFacs(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE &facs, fuzz::FuzzInput &in) {
  const uint8_t choice = in.Byte();
  memset(&facs, 0, sizeof facs);
  facs.Signature = (choice & 0x07) != 0 ? EFI_ACPI_FACS_SIGNATURE : in.U32();
  facs.Length = sizeof facs;
  facs.FirmwareWakingVector = (choice & 0x08) != 0 ? in.U32() : 0;
  if ((choice & 0x30) != 0)
    facs.XFirmwareWakingVector = gFakeStackEntry[wakeup_test::kOs32Entry] | Upper(in);
  facs.Flags = in.U32();
  facs.Version = (choice & 0x40) != 0 ? in.Byte() : 2;
  facs.OspmFlags = in.U32();
}

class Resume {
 public:
  explicit Resume(fuzz::FuzzInput &in) : in_(in) {}

  void Run() {
    FUZZ_CHECK(t_.mem.ready(), "cannot map the store and the platform memory");
    FillPattern();
    t_.SetUp();
    Unpoison();
    Smm();
    Records();
    LockBoxes();
    MakeFacs(t_.Facs(), in_);
    MakeFacs(*PlatformMemory::At<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE>(kOtherFacs), in_);
    t_.scriptStatus = (in_.Byte() & 1) ? U64(in_) : 0;
    const uint8_t ends = in_.Byte();
    t_.executorReturns = (ends & 1) == 0;
    t_.realModeReturns = (ends & 2) != 0;

    const Outcome expected = Expected();
    const std::vector<uint8_t> ram(At(wakeup_test::kRamBase), At(wakeup_test::kRamBase) + wakeup_test::kRamSize);
    const std::vector<uint8_t> store(At(LOCK_BOX_STORE_BASE), At(LOCK_BOX_STORE_BASE) + LOCK_BOX_STORE_SIZE);
    const Outcome outcome = t_.RunResume();
    Unpoison();
    if (getenv("FUZZ_TRACE") != nullptr) fprintf(stderr, "resume ended at the %s\n", OutcomeName(outcome));
    FUZZ_CHECK(outcome == expected, "the resume ended at the %s, expected the %s (halt: %s)", OutcomeName(outcome),
               OutcomeName(expected), t_.halt.c_str());
    FUZZ_CHECK(!::testing::Test::HasFailure(), "a stand-in saw an unexpected call");
    FUZZ_CHECK(memcmp(store.data(), At(LOCK_BOX_STORE_BASE), LOCK_BOX_STORE_SIZE) == 0, "the store changed");
    CheckWrites(ram);
  }

 private:
  static uint8_t *At(uint32_t address) { return PlatformMemory::At<uint8_t>(address); }
  // Frames of the stand-ins lived on stacks in this memory, and were left by
  // longjmp: their redzones are no business of the next reader.
  static void Unpoison() { ASAN_UNPOISON_MEMORY_REGION(At(wakeup_test::kRamBase), wakeup_test::kRamSize); }
  // Memory that no record covers holds a pattern, so a stray write shows.
  static void FillPattern() {
    static const std::vector<uint32_t> pattern = [] {
      std::vector<uint32_t> words(wakeup_test::kRamSize / 4);
      for (uint32_t i = 0; i < words.size(); ++i) words[i] = 0xD1CE0000u | i;
      return words;
    }();
    memcpy(At(wakeup_test::kRamBase), pattern.data(), wakeup_test::kRamSize);
  }

  void Smm() {
    const uint8_t choice = in_.Byte();
    smm_ = choice % 8;
    if (smm_ < 3) return;
    char signature[9] = "SMMS3_32";
    if (smm_ == 4) memcpy(signature, "SMMS3_64", 8);
    if (smm_ == 5) memcpy(signature + 4, in_.Bytes(4).c_str(), 4);      // the low half only
    if (smm_ == 6) memcpy(signature, in_.Bytes(4).c_str(), 4);          // the high half only
    if (smm_ == 7) memcpy(signature, in_.Bytes(8).c_str(), 8);
    t_.EnableSmm(signature);
    auto &r = t_.SmmRecord();
    memcpy(&smmSignature_, &r.Signature, 8);
    if ((choice & 0x08) != 0) r.SmmS3ResumeEntryPoint = gFakeStackEntry[wakeup_test::kSmmEntry] | Upper(in_);
    if ((choice & 0x10) != 0) r.SmmS3StackBase = wakeup_test::kSmmStackBase | Upper(in_);
    if ((choice & 0x20) != 0) r.SmmS3Cr3 = U64(in_);
    if ((choice & 0x40) != 0) r.SmmS3Cr0 = in_.U32();
    memcpy(t_.smmRecordBefore, &r, sizeof r);
    const uint8_t ppis = in_.Byte();
    t_.openSuccesses = ppis % 4;
    t_.closeSuccesses = (ppis >> 2) % 4;
    t_.lockSuccesses = (ppis >> 4) % 4;
    if ((ppis & 0x40) != 0) t_.RemoveMmAccess();
    if ((ppis & 0x80) != 0) t_.RemoveSmmCommunication();
    t_.communicateStatus = (in_.Byte() & 1) ? EFI_NOT_FOUND : EFI_SUCCESS;
  }

  // The saved copies of AcpiS3Context and of the executor record.
  void Records() {
    auto &c = t_.SavedContext();
    const uint8_t choice = in_.Byte();
    switch (choice % 4) {
      case 0: c.AcpiFacsTable = wakeup_test::kFacs | Upper(in_); break;
      case 1: c.AcpiFacsTable = kOtherFacs | Upper(in_); break;
      case 2: c.AcpiFacsTable = Upper(in_); break;  // no FACS below 4 GiB
      default: break;
    }
    switch ((choice >> 2) % 6) {
      case 1: c.BootScriptStackBase = wakeup_test::kExecutorStackBase | Upper(in_); break;
      case 2: c.BootScriptStackSize = wakeup_test::kExecutorStackSize | Upper(in_); break;
      case 3: c.BootScriptStackBase = kFourGiB - wakeup_test::kExecutorStackSize; break;  // top 0
      case 4: c.BootScriptStackSize = wakeup_test::kExecutorStackSize - 2; break;         // top not aligned
      default: break;
    }
    c.IdtrProfile = in_.U32();
    c.S3NvsPageTableAddress = in_.U32();
    c.S3DebugBufferAddress = in_.U32();
    auto *executor = PlatformMemory::At<BOOT_SCRIPT_EXECUTOR_VARIABLE>(
        static_cast<uint32_t>(PlatformMemory::Slot(kExecutorBox)->SavedAt));
    executor->BootScriptExecutorEntrypoint = gFakeStackEntry[wakeup_test::kExecutorEntry] | Upper(in_);
  }

  // One change to the lock boxes the resume restores.
  void LockBoxes() {
    const uint8_t choice = in_.Byte();
    const unsigned slot = (choice >> 4) % 5;
    LockBoxRecord *r = PlatformMemory::Slot(slot);
    auto *pointer = PlatformMemory::At<uint64_t>(static_cast<uint32_t>(r->SavedAt));
    switch (choice % 8) {
      case 1: r->Tag.Data4[7] ^= 0x80; break;                        // missing
      case 2: r->Flags = 0; break;                                   // not in place
      case 3:  // a pointer box shorter or longer than 8 bytes
        if (slot == kAnchorBox || slot == kExecutorPointerBox) r->Length = 3 + in_.Byte() % 14;
        break;
      case 4:  // a pointer with upper bits, or 0
        if (slot == kAnchorBox || slot == kExecutorPointerBox) {
          const uint64_t upper = Upper(in_);
          *pointer = upper | ((in_.Byte() & 1) ? static_cast<uint32_t>(*pointer) : 0);
        }
        break;
      case 5: r->HomeAddress = kFourGiB - (in_.Byte() % 4); break;   // home across 4 GiB
      case 6: PlatformMemory::Slot(in_.Byte() % 5)->Length = 0; break;  // the used part ends early
      default: break;
    }
  }

  static bool Found(unsigned slot) {
    for (unsigned i = 0; i <= slot; ++i)
      if (PlatformMemory::Slot(i)->Length == 0) return false;
    return true;
  }
  static bool TagIntact(unsigned slot, const EFI_GUID &tag) {
    return memcmp(&PlatformMemory::Slot(slot)->Tag, &tag, sizeof tag) == 0;
  }
  static bool Fits(const LockBoxRecord *r) {
    const uint64_t home = r->HomeAddress;
    return home < kFourGiB && home + r->Length - 1 < kFourGiB;
  }

  // A pointer box restored into a zeroed local of 8 bytes; false when it fails.
  static bool PointerBox(unsigned slot, const EFI_GUID &tag, uint32_t &address) {
    const LockBoxRecord *r = PlatformMemory::Slot(slot);
    if (!Found(slot) || !TagIntact(slot, tag) || r->Length > 8) return false;
    uint64_t value = 0;
    memcpy(&value, PlatformMemory::At<uint8_t>(static_cast<uint32_t>(r->SavedAt)), r->Length);
    address = static_cast<uint32_t>(value);
    return true;
  }
  static bool ContentBox(unsigned slot, const EFI_GUID &tag) {
    const LockBoxRecord *r = PlatformMemory::Slot(slot);
    return Found(slot) && TagIntact(slot, tag) && (r->Flags & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0 && Fits(r);
  }

  // Where the resume must end, read from the records before it runs.
  Outcome Expected() {
    uint32_t context = 0, executor = 0;
    if (!PointerBox(kAnchorBox, gS3AnchorGuid, context) || !ContentBox(kContextBox, gS3ContextContentGuid) ||
        context == 0 || !PointerBox(kExecutorPointerBox, gExecutorPointerGuid, executor) ||
        !ContentBox(kExecutorBox, gExecutorContentGuid) || executor == 0)
      return Outcome::Halted;
    for (unsigned i = 0; i < LOCK_BOX_RECORD_COUNT && PlatformMemory::Slot(i)->Length != 0; ++i) {
      const LockBoxRecord *r = PlatformMemory::Slot(i);
      if ((r->Flags & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0 && !Fits(r)) return Outcome::Halted;
    }
    // The records the resume reads are the restored ones; only the fixture's
    // own addresses are ever found in the pointer boxes here.
    FUZZ_CHECK(context == wakeup_test::kAcpiS3Context && executor == wakeup_test::kExecutorVariable,
               "pointer boxes name other records");
    const ACPI_S3_CONTEXT &c = t_.SavedContext();
    if (smm_ >= 3) {
      const bool sig32 = memcmp(&smmSignature_, "SMMS3_32", 8) == 0;
      const bool sig64 = memcmp(&smmSignature_, "SMMS3_64", 8) == 0;
      const auto &r = t_.SmmRecord();
      if (sig32) {
        const uint32_t top = static_cast<uint32_t>(r.SmmS3StackBase) + static_cast<uint32_t>(r.SmmS3StackSize);
        if (top == 0 || (top & 3) != 0) return Outcome::Halted;
      }
      if (sig64) return Outcome::Transferred64;
    }
    const uint32_t top = static_cast<uint32_t>(c.BootScriptStackBase) + static_cast<uint32_t>(c.BootScriptStackSize);
    if (top == 0 || (top & 3) != 0) return Outcome::Halted;
    if (!t_.executorReturns) return Outcome::ExecutorEntered;
    const uint32_t facsAddress = static_cast<uint32_t>(c.AcpiFacsTable);
    if (facsAddress == 0) return Outcome::Halted;
    const auto &facs = *PlatformMemory::At<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE>(facsAddress);
    const uint64_t x = facs.XFirmwareWakingVector;
    if (facs.Signature != EFI_ACPI_FACS_SIGNATURE || (facs.FirmwareWakingVector == 0 && x == 0))
      return Outcome::Halted;
    if (x != 0) {
      const bool asks64 = facs.Version == 2 && (facs.Flags & EFI_ACPI_FACS_64BIT_WAKE_SUPPORTED_F) != 0 &&
                          (facs.OspmFlags & EFI_ACPI_OSPM_64BIT_WAKE_F) != 0;
      return asks64 ? Outcome::Halted : Outcome::Os32;
    }
    return t_.realModeReturns ? Outcome::Halted : Outcome::Os16;
  }

  // Bytes of the platform memory may change only in the home ranges of the
  // lock boxes, the return part of SmmS3Record and the stacks the records name.
  FUZZ_ORACLE void CheckWrites(const std::vector<uint8_t> &before) {
    std::vector<std::pair<uint32_t, uint32_t>> allowed;
    for (unsigned i = 0; i < LOCK_BOX_RECORD_COUNT && PlatformMemory::Slot(i)->Length != 0; ++i) {
      const LockBoxRecord *r = PlatformMemory::Slot(i);
      if ((r->Flags & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0 && Fits(r))
        allowed.push_back({static_cast<uint32_t>(r->HomeAddress), static_cast<uint32_t>(r->HomeAddress) + r->Length});
    }
    if (smm_ >= 3) allowed.push_back({wakeup_test::kSmmS3Record + 56, wakeup_test::kSmmS3Record + 90});
    const ACPI_S3_CONTEXT &c = *PlatformMemory::At<ACPI_S3_CONTEXT>(wakeup_test::kAcpiS3Context);
    const uint32_t base = static_cast<uint32_t>(c.BootScriptStackBase);
    allowed.push_back({base, base + static_cast<uint32_t>(c.BootScriptStackSize)});
    if (smm_ >= 3) {
      const auto &r = t_.SmmRecord();
      allowed.push_back({static_cast<uint32_t>(r.SmmS3StackBase),
                         static_cast<uint32_t>(r.SmmS3StackBase) + static_cast<uint32_t>(r.SmmS3StackSize)});
    }
    // Compare the gaps between the allowed ranges.
    std::sort(allowed.begin(), allowed.end());
    allowed.push_back({wakeup_test::kRamBase + wakeup_test::kRamSize, wakeup_test::kRamBase + wakeup_test::kRamSize});
    uint32_t position = wakeup_test::kRamBase;
    for (const auto &range : allowed) {
      const uint32_t gapEnd = range.first < wakeup_test::kRamBase + wakeup_test::kRamSize
                                  ? range.first : wakeup_test::kRamBase + wakeup_test::kRamSize;
      const uint32_t from = position - wakeup_test::kRamBase;
      if (range.first >= wakeup_test::kRamBase && gapEnd > position &&
          memcmp(&before[from], At(position), gapEnd - position) != 0) {
        uint32_t i = from;
        while (before[i] == At(wakeup_test::kRamBase)[i]) ++i;
        FUZZ_CHECK(false, "the resume wrote 0x%X, outside every range the records name", wakeup_test::kRamBase + i);
      }
      if (range.second > position && range.second >= range.first) position = range.second;
    }
  }

  fuzz::FuzzInput &in_;
  ResumeCase t_;
  unsigned smm_ = 0;
  uint64_t smmSignature_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::FuzzInput in(data, size);
  Resume(in).Run();
  return 0;
}
