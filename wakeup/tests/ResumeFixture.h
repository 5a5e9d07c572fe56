// A fake platform for the whole S3 resume: the PEI Foundation with a progress
// code listener, the lock box store and the saved records at real addresses,
// the local APIC, optional SMM (anchor HOB, SmmS3Record, MM access and SMM
// communication PPIs), and stand-ins for SMM's S3 code, the boot script
// executor and the operating system's waking vectors. The stand-ins are
// entered by the module's real stack switches and come back to the test with
// longjmp.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <setjmp.h>

#include <cstdarg>
#include <optional>
#include <string>
#include <vector>

#include "support/Debug.h"
#include "fakes/CallSite.h"
#include "fakes/FakeLocalApic.h"
#include "fakes/FakePeiFoundation.h"
#include "fakes/ProcessorDouble.h"
#include "wakeup/Facs.h"
#include "wakeup/S3Resume.h"
#include "wakeup/WakeupGuids.h"
#include "wakeup/tests/PlatformMemory.h"
#include "wakeup/tests/StandInStack.h"

namespace wakeup_test {

// Where the saved records live.
constexpr uint32_t kAcpiS3Context = kRamBase + 0x0000;
constexpr uint32_t kExecutorVariable = kRamBase + 0x0100;
constexpr uint32_t kFacs = kRamBase + 0x0200;
constexpr uint32_t kSmmS3Record = kRamBase + 0x1000;
constexpr uint32_t kExtraHome = kRamBase + 0x2000;  // one more in-place lock box
constexpr uint32_t kExtraLength = 0x300;
constexpr uint32_t kExecutorStackBase = kRamBase + 0x20000;
constexpr uint32_t kExecutorStackSize = 0x10000;
constexpr uint32_t kSmmStackBase = kRamBase + 0x40000;
constexpr uint32_t kSmmStackSize = 0x8000;
constexpr uint32_t kWakingVector16 = 0x0009A000;
// The FACS signature as the table carries it, apart from the module's constant.
constexpr uint32_t kFacsSignature = 'F' | 'A' << 8 | 'C' << 16 | 'S' << 24;

// A packed record's field by value (a reference to it would be misaligned).
inline uint64_t V(uint64_t value) { return value; }

// Which stand-in each stack-switch entry plays.
enum StandIn : unsigned { kExecutorEntry = 0, kSmmEntry = 1, kOs32Entry = 2 };

struct StatusReport {
  uint32_t type, value, instance;
  bool callerIsWakeup;
  bool operator==(const StatusReport &o) const {
    return type == o.type && value == o.value && instance == o.instance &&
           callerIsWakeup == o.callerIsWakeup;
  }
};
std::ostream &operator<<(std::ostream &os, const StatusReport &r);

// One call into a PPI stand-in, with the trace position at which it came.
struct Event {
  std::string what;
  size_t tracePosition;
};

enum class Outcome { None, Returned, Halted, Transferred64, ExecutorEntered, Os16, Os32, Crashed };
std::ostream &operator<<(std::ostream &os, Outcome o);

class ResumeTest : public ::testing::Test {
 public:  // the stand-ins are free functions that record into the fixture
  ResumeTest();
  ~ResumeTest() override;
  void SetUp() override;

  // Platform with SMM: the anchor HOB pointing at an SmmS3Record of this
  // signature ("SMMS3_32", "SMMS3_64" or anything else).
  void EnableSmm(const char signature[8]);
  void RemoveMmAccess();
  void RemoveSmmCommunication();

  // Runs S3RestoreConfig2 to its end (a stand-in, a halt, a transfer).
  // A failure inside names the test's line of the call.
  Outcome RunResume(fakes::CallSite at = {});
  // Runs the module entry as the PEI Foundation would.
  EFI_STATUS RunEntry();

  // Text helpers for expected console output.
  static std::string Line(const char *format, ...);
  std::vector<std::string> ConsoleLines() const;
  // Line i of the console, or "" when there are fewer lines; the last line.
  std::string ConsoleLine(size_t i) const;
  std::string LastLine() const;
  bool ConsoleHas(const std::string &text) const { return cpu.console.find(text) != std::string::npos; }
  std::vector<const EFI_GUID *> InstalledPpis() const;  // in order, after the fixture's own
  size_t TracePositionOf(fakes::Op op, size_t nth = 0) const;

  ACPI_S3_CONTEXT &SavedContext() { return *savedContext; }
  EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE &Facs() {
    return *PlatformMemory::At<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE>(kFacs);
  }
  SMM_S3_RESUME_STATE &SmmRecord() { return *PlatformMemory::At<SMM_S3_RESUME_STATE>(kSmmS3Record); }

  fakes::ProcessorDouble cpu;
  fakes::FakePeiFoundation pei{cpu};
  fakes::FakeLocalApic apic{cpu};
  PlatformMemory mem;
  ACPI_S3_CONTEXT *savedContext = nullptr;  // the writer's copy in the saved area
  LockBoxRecord *extraBox = nullptr;

  // Behaviour of the stand-ins.
  unsigned openSuccesses = 1, closeSuccesses = 1, lockSuccesses = 1;
  EFI_STATUS communicateStatus = EFI_SUCCESS;
  bool executorReturns = true;
  uint64_t scriptStatus = 0;
  bool realModeReturns = false;
  // What else the executor changes before it returns (registers it leaves).
  std::function<void()> executorLeaves;

  // What the stand-ins saw.
  Outcome outcome = Outcome::None;
  std::string halt;
  EFI_STATUS returned = 0xFFFFFFFF;
  std::vector<Event> events;
  std::vector<StatusReport> reports;
  struct Message {
    EFI_GUID guid;
    UINTN messageLength, size;
  };
  std::vector<Message> messages;
  std::vector<const EFI_PEI_SERVICES **> mmServices;
  std::optional<EntryRecord> smmEntry, executorEntry, os32Entry;
  PEI_S3_RESUME_STATE stateAtExecutorEntry{};
  bool interruptsAtExecutorEntry = false;
  uint16_t dataSelectorAtExecutorEntry = 0;
  std::optional<std::pair<uint32_t, uint32_t>> realModeCall;
  uint8_t smmRecordBefore[sizeof(SMM_S3_RESUME_STATE)] = {};

  // Internal: the stand-ins.
  static ResumeTest *current;
  jmp_buf back;
  void OnStackEntry(unsigned which, uintptr_t esp);
  [[noreturn]] void CallBack(uint64_t entry, uint64_t stack, uint64_t context1, uint64_t context2);
  [[noreturn]] void Finish(Outcome o);
  EFI_PEI_MM_ACCESS_PPI mmAccess{};
  EFI_PEI_SMM_COMMUNICATION_PPI smmCommunication{};
  EFI_PEI_PROGRESS_CODE_PPI progressCode{};
  EFI_PEI_PPI_DESCRIPTOR mmAccessDescriptor{}, smmCommunicationDescriptor{}, progressDescriptor{};
  size_t fixturePpis = 0;
  alignas(8) uint8_t otherIdt[16] = {};  // the executor's own IDT: no services slot
};

}  // namespace wakeup_test
