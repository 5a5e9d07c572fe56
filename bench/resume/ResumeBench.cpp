// The S3 resume from S3RestoreConfig2 to the 16-bit waking vector on the fake
// platform without SMM, counted by callgrind. Argument: KiB of one extra
// in-place lock box, so that the cost per KiB restored can be told apart.
// Only MeasuredResume is counted; the report subtracts the fake platform.
#include <setjmp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/Debug.h"
#include "fakes/FakePeiFoundation.h"
#include "fakes/FixtureFixedMemory.h"
#include "fakes/FixtureStackCall.h"
#include "fakes/ProcessorDouble.h"
#include "wakeup/Facs.h"
#include "wakeup/LockBoxStore.h"
#include "wakeup/S3Resume.h"
#include "wakeup/WakeupGuids.h"

namespace {

constexpr uint32_t kRam = 0x00900000, kRamSize = 0x00200000;
constexpr uint32_t kContext = kRam, kExecutor = kRam + 0x100, kFacs = kRam + 0x200;
constexpr uint32_t kStackBase = kRam + 0x10000, kStackSize = 0x10000;
constexpr uint32_t kExtraHome = kRam + 0x20000, kSaved = kRam + 0x100000;
constexpr uint32_t kVector = 0x9A000;
constexpr EFI_GUID kExtraTag = {0x5A5A5A5A, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};

jmp_buf gBack;
uint32_t gVector = 0;
unsigned gSlot = 0;
uint32_t gNextSaved = kSaved;
uint32_t gRestoredBytes = 0;

template <typename T = uint8_t>
T *At(uint32_t address) {
  return reinterpret_cast<T *>(static_cast<uintptr_t>(address));
}

void AddLockBox(const EFI_GUID &tag, uint32_t home, const void *data, uint32_t length, bool inPlace) {
  auto *r = At<LockBoxRecord>(LOCK_BOX_FIRST_RECORD + gSlot++ * sizeof(LockBoxRecord));
  if (data != nullptr) memcpy(At(gNextSaved), data, length);
  r->Tag = tag;
  r->HomeAddress = home;
  r->SavedAt = gNextSaved;
  r->Length = length;
  r->Flags = inPlace ? LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE : 0;
  gNextSaved += (length + 15) & ~15u;
  gRestoredBytes += length * (inPlace ? 2 : 1);  // in-place boxes: single restore or not, then all
}

// The waking vector's transfer routine of the executor: the end of the path.
void EFIAPI RealModeTransfer(UINT32 vector, UINT32) {
  gVector = vector;
  longjmp(gBack, 1);
}

// The boot script executor: an empty script, then back into the module.
void ExecutorBody(unsigned, uintptr_t esp) {
  const uint32_t *top = reinterpret_cast<const uint32_t *>(esp);
  auto *state = reinterpret_cast<PEI_S3_RESUME_STATE *>(static_cast<uintptr_t>(top[2]));
  state->ScriptStatus = 0;
  state->RealModeTransfer = reinterpret_cast<uintptr_t>(RealModeTransfer);
  FakeCallOnStack(static_cast<uintptr_t>(state->ResumeEntry),
                     static_cast<uintptr_t>(state->ResumeStack), top[1], top[2]);
  abort();
}

}  // namespace

extern "C" __attribute__((noinline)) void MeasuredResume(void) {
  if (setjmp(gBack) == 0) S3RestoreConfig2(&mS3ResumePpi);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s EXTRA_KIB\n", argv[0]);
    return 2;
  }
  uint32_t extra = atoi(argv[1]) * 1024;
  if (extra == 0 || extra > 0x80000) {
    fprintf(stderr, "EXTRA_KIB is 1 to 512\n");
    return 2;
  }
  fakes::ProcessorDouble cpu;
  cpu.cpuid[1] = {};
  fakes::FakePeiFoundation pei(cpu);
  fakes::FixedMemory store(LOCK_BOX_STORE_BASE, LOCK_BOX_STORE_SIZE);
  fakes::FixedMemory ram(kRam, kRamSize);
  if (!store.mapped() || !ram.mapped()) return 1;
  cpu.trace.reserve(4096);
  pei.servicesArguments.reserve(64);

  ACPI_S3_CONTEXT context = {kFacs, 0x1DDD0, 0x5000, kStackBase, kStackSize, 0x7000};
  BOOT_SCRIPT_EXECUTOR_VARIABLE executor = {gFakeStackEntry[0]};
  uint64_t contextAddress = kContext, executorAddress = kExecutor;
  AddLockBox(gS3AnchorGuid, 0, &contextAddress, 8, false);
  AddLockBox(gS3ContextContentGuid, kContext, &context, sizeof context, true);
  AddLockBox(gExecutorPointerGuid, 0, &executorAddress, 8, false);
  AddLockBox(gExecutorContentGuid, kExecutor, &executor, sizeof executor, true);
  AddLockBox(kExtraTag, kExtraHome, nullptr, extra, true);
  gRestoredBytes -= extra;  // restored by the in-place pass only

  auto *facs = At<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE>(kFacs);
  facs->Signature = EFI_ACPI_FACS_SIGNATURE;
  facs->FirmwareWakingVector = kVector;
  gFakeEntryBody = ExecutorBody;
  LockBoxStoreAttach();

  MeasuredResume();

  bool ok = gVector == kVector && memcmp(At(kContext), &context, sizeof context) == 0;
  if (!ok) {
    fprintf(stderr, "the resume did not reach the waking vector\n%s", cpu.console.c_str());
    return 1;
  }
  size_t lines = 0;
  for (char c : cpu.console) lines += c == '\n';
  // What the report needs besides the counts: bytes restored, console lines and bytes.
  printf("restored %u lines %zu bytes %zu\n", gRestoredBytes, lines, cpu.console.size());
  return 0;
}
