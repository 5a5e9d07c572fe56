// The router and the journal on HOB lists built from the input: foreign HOBs
// of any type and length, duplicate and near-miss names, handler tables and
// journals left by an earlier instance, CreateHob recording more than asked
// or failing, and a sequence of entries, registrations, removals and reports,
// with handlers that register, remove or report while they are called.
//
// Each operation runs on the real modules and on a model of their promised
// behaviour; statuses, handler calls, tables, journal and the HOBs created must
// agree, a byte of the HOB list may change only inside a table or journal data
// area (never in the journal's spare bytes or a recorded length beyond the
// asked one) or in the header of a HOB just created, and a run stops only on
// the assertion the model expects.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/AssertionReport.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/HobListBuilder.h"
#include "fuzz/RoadModel.h"
#include "logbook/Journal.h"
#include "logbook/Logbook.h"
#include "support/Debug.h"
#include "support/PeiAccess.h"
#include "switchboard/HandlerTable.h"
#include "switchboard/Switchboard.h"
#include "fakes/FakePeiFoundation.h"

// This target plays the module that reports status codes.
extern "C" const EFI_GUID CallerGuid = {0x5EEDF022, 0x0A4B, 0x4C1D, {0x9E, 0x21, 0x37, 0x42, 0x6B, 0x0C, 0xD5, 0x18}};

namespace {

using fuzz::HandlerAction;
using fuzz::HandlerCall;
using fuzz::RoadModel;
using Service = fakes::FakePeiFoundation::Service;

// More handlers than the 64 slots of one table, so that registrations can spill into a second
// table.
constexpr size_t kPoolSize = 80;
constexpr size_t kHobBytes = 128 * 1024;
constexpr size_t kTableData = sizeof(HandlerTable);
// Stops at the last record, so a write into the rest of JOURNAL_DATA_SIZE is reported by
// CheckWrites.
constexpr size_t kJournalWritable = sizeof(JournalPacketHeader) + JOURNAL_RECORDS * sizeof(JournalRecord);
// Eight entries, picked with a byte modulo 8. The kinds 0, 4 and 0xFF lie outside the range from
// progress to debug and must be refused; the severity bits in the error entries lie above the kind
// mask and must not affect that check.
constexpr EFI_STATUS_CODE_TYPE kTypes[] = {EFI_PROGRESS_CODE, EFI_ERROR_CODE | EFI_ERROR_MAJOR,
                                           EFI_DEBUG_CODE, EFI_ERROR_CODE | EFI_ERROR_MINOR,
                                           0, 4, 0xFF, EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED};

// What the real handlers see and do.
std::vector<HandlerCall> gCalls;
// Global because the handlers are plain function pointers and receive no pointer to the running
// Road.
std::vector<HandlerAction> gActions(kPoolSize);
int gReportDepth = 0;

// Declared ahead because the handlers call it, while its body needs kPool, which is built from the
// handlers.
EFI_STATUS RunAction(const HandlerAction &action);

// Each N yields a function with its own address and its own number in the log, which is how one
// callback is told from another.
template <int N>
EFI_STATUS EFIAPI PoolHandler(const EFI_PEI_SERVICES **services, EFI_STATUS_CODE_TYPE type,
                              EFI_STATUS_CODE_VALUE value, UINT32 instance, const EFI_GUID *caller,
                              const EFI_STATUS_CODE_DATA *data) {
  // The entry is added before the action runs, so calls nested in the action follow it in the log.
  // The index stays valid when the vector grows, where a reference would not.
  const size_t at = gCalls.size();
  gCalls.push_back({N, services, type, value, instance, caller, data, EFI_SUCCESS});
  const EFI_STATUS status = RunAction(gActions[N]);
  gCalls[at].actionStatus = status;
  // Odd handlers fail: the router goes on to the next one all the same.
  return (N & 1) != 0 ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// Expands to PoolHandler<0>, PoolHandler<1> and so on, so position i in the pool holds the handler
// that logs itself as i.
template <size_t... N>
constexpr std::array<fuzz::Callback, sizeof...(N)> MakePool(std::index_sequence<N...>) {
  return {PoolHandler<static_cast<int>(N)>...};
}
constexpr std::array<fuzz::Callback, kPoolSize> kPool = MakePool(std::make_index_sequence<kPoolSize>());

// The real counterpart of the switch in RoadModel::Call. Both must treat targets, kinds and nested
// reports alike, or the comparison fails without any difference in the router.
EFI_STATUS RunAction(const HandlerAction &action) {
  fuzz::Callback target = action.target < 0 ? RecordStatusCode : kPool[action.target];
  switch (action.kind) {
    case HandlerAction::None: return EFI_SUCCESS;
    case HandlerAction::Register: return switchboard::Register(target);
    case HandlerAction::Unregister: return switchboard::Unregister(target);
    case HandlerAction::Report: {
      // A report made by a handler can reach the same handler again. One level is let through and
      // a deeper one counts as success without posting, which keeps the recursion finite.
      if (gReportDepth != 0) return EFI_SUCCESS;
      ++gReportDepth;
      const EFI_STATUS status = PostStatusCode(action.type, action.value);
      --gReportDepth;
      return status;
    }
  }
  return EFI_SUCCESS;
}

// A progress-code interface installed before the router, which it replaces.
EFI_STATUS EFIAPI ForeignReport(const EFI_PEI_SERVICES **services, EFI_STATUS_CODE_TYPE type,
                                EFI_STATUS_CODE_VALUE value, UINT32 instance, const EFI_GUID *caller,
                                const EFI_STATUS_CODE_DATA *data) {
  // The number -2 marks this interface in the log and matches what the model writes for
  // Progress::Foreign; pool handlers use 0 and up.
  gCalls.push_back({-2, services, type, value, instance, caller, data, EFI_SUCCESS});
  return EFI_SUCCESS;
}
constexpr EFI_GUID kProgressGuid = EFI_PEI_PROGRESS_CODE_PPI_GUID;
EFI_PEI_PROGRESS_CODE_PPI gForeignProgress = {ForeignReport};
EFI_PEI_PPI_DESCRIPTOR gForeignDescriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                             const_cast<EFI_GUID *>(&kProgressGuid), &gForeignProgress};

// Logged calls compare data and caller as pointers, so both objects need a fixed address that the
// real side and the model can share.
const EFI_STATUS_CODE_DATA kExtendedData = {sizeof(EFI_STATUS_CODE_DATA), 0, {}};
const EFI_GUID kOtherCaller = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

// Holds one fuzz run: the fake foundation with its HOB list, the model beside it, and the checks
// that compare them. Run prepares the list and actions, then Step repeats an operation and its
// checks until the input ends, the step limit is reached or a halt occurs.
class Road {
 public:
  explicit Road(fuzz::FuzzInput &in) : in_(in), pei_(cpu_, kHobBytes) {
    // Globals outlive a Road, so whatever an earlier input left in them is cleared before this run
    // begins.
    mDebugPort = {};
    cpu_.cpuid[1] = {};
    gCalls.clear();
    // A halt thrown inside a nested report skips the decrement and leaves the depth at 1, which
    // would silence nested reports in the next run.
    gReportDepth = 0;
    model_.pool.assign(kPool.begin(), kPool.end());
    model_.writer = RecordStatusCode;
    model_.services = pei_.PeiServices();
    model_.callerGuid = &CallerGuid;
  }

  void Run() {
    if ((in_.Byte() & 1) != 0) {
      // The model must be told as well: until the router's entry runs, posted reports are expected
      // at the foreign interface rather than in the tables.
      pei_.DoInstallPpi(&gForeignDescriptor);
      model_.progress = RoadModel::Progress::Foreign;
    }
    ReadActions();
    AppendForeign(16);
    // Ends after 96 steps or when the input is used up, whichever comes first.
    for (unsigned n = 0; n < 96 && in_.Remaining() > 0; ++n)
      if (!Step()) return;
  }

 private:
  void ReadActions() {
    // The actions are global, so old ones are wiped first. Up to 16 are then drawn; when a handler
    // is drawn twice, the later draw overwrites the earlier one.
    for (auto &action : gActions) action = {};
    for (unsigned n = in_.Byte() % 17; n > 0; --n) {
      HandlerAction &action = gActions[in_.Byte() % kPoolSize];
      action.kind = static_cast<HandlerAction::Kind>(in_.Byte() % 4);
      const uint8_t target = in_.Byte();
      // The byte 0xFF selects the journal writer, and other values fold into the pool: 200 becomes
      // handler 40.
      action.target = target == 0xFF ? -1 : target % kPoolSize;
      action.type = kTypes[in_.Byte() % 8];
      action.value = in_.U16();
    }
    // Both sides must act on the same table of actions, so the copy is taken after the last draw.
    model_.actions = gActions;
  }

  // Foreign HOBs; tables and journals under the modules' names are shaped as
  // an earlier instance would have left them (handlers unique over all tables).
  void AppendForeign(size_t maxHobs) {
    fuzz::HobListOptions options;
    // The table name must stay at index 0, because the shape callback tells tables from journals
    // by that index. The minimum lengths follow the same order and leave room for everything the
    // shaping writes.
    options.names = {HandlerTableGuid, JournalGuid};
    options.minimumLengths = {sizeof(EFI_HOB_GUID_TYPE) + kTableData,
                              sizeof(EFI_HOB_GUID_TYPE) + JOURNAL_DATA_SIZE};
    options.maxHobs = maxHobs;
    options.maxLength = 1200;
    options.shape = [this](EFI_HOB_GUID_TYPE *hob, size_t name, fuzz::FuzzInput &in) {
      name == 0 ? ShapeTable(hob, in) : ShapeJournal(hob, in);
    };
    auto more = fuzz::BuildHobList(pei_, in_, options);
    built_.insert(built_.end(), more.begin(), more.end());
    // The end moves with the added HOBs and has to be current before the next step, which takes it
    // as the border between old and new HOBs.
    end_ = fuzz::EndOfHobList(pei_, built_);
  }

  void ShapeTable(EFI_HOB_GUID_TYPE *hob, fuzz::FuzzInput &in) {
    auto *table = TableOf(hob);
    // The modulo gives counts from 0 to 64, so empty and completely full tables both occur.
    fuzz::TableModel model{hob, static_cast<uint32_t>(in.Byte() % 65), {}};
    for (uint32_t i = 0; i < model.count; ++i) {
      const uint8_t choice = in.Byte();
      if (choice % 4 == 1 && !Placed(RecordStatusCode)) {
        model.entries[i] = RecordStatusCode;
      } else if (choice % 4 != 0) {
        // Starts at the chosen handler and moves on to the first one not yet used: 83 starts at 3
        // and tries 4 if 3 is taken. When all 80 are in use the slot stays null, like one whose
        // handler was removed. The table under construction is tested separately because it is not
        // in model_.tables yet.
        for (size_t k = 0; k < kPoolSize && model.entries[i] == nullptr; ++k) {
          fuzz::Callback candidate = kPool[(choice + k) % kPoolSize];
          if (!Placed(candidate) && !InTable(model, candidate)) model.entries[i] = candidate;
        }
      }
    }
    table->NumberOfEntries = model.count;
    memcpy(table->Entries, model.entries, sizeof model.entries);
    // CheckTables pairs tables by position, so the model's order has to be the order in the HOB
    // list.
    model_.tables.push_back(model);
  }

  void ShapeJournal(EFI_HOB_GUID_TYPE *hob, fuzz::FuzzInput &in) {
    auto *header = static_cast<JournalPacketHeader *>(GUID_HOB_DATA(hob));
    // Any 16-bit count is allowed, so a journal can start at 65535 and roll over to 0 on its next
    // wrap.
    header->WrapCount = in.U16();
    // Kept below the capacity because a record is stored at this index before the wrap test is
    // made.
    header->NextRecord = in.Byte() % JOURNAL_RECORDS;
    header->RecordCapacity = JOURNAL_RECORDS;
    fuzz::JournalModel model{hob, header->WrapCount, header->NextRecord, JOURNAL_RECORDS, {}, {}};
    for (unsigned i = 0; i < JOURNAL_RECORDS; ++i) {
      model.records[i] = JournalRecords(header)[i];
      // These bytes existed before the run, so the model can vouch for all records. In a journal
      // created later a record becomes known once it is written.
      model.known[i] = true;
    }
    model_.journals.push_back(model);
  }

  bool Placed(fuzz::Callback callback) const {
    for (const auto &table : model_.tables)
      if (InTable(table, callback)) return true;
    return false;
  }
  static bool InTable(const fuzz::TableModel &table, fuzz::Callback callback) {
    for (uint32_t i = 0; i < table.count; ++i)
      if (table.entries[i] == callback) return true;
    return false;
  }

  // One operation on both sides; false once the run has stopped.
  bool Step() {
    // Operations 7, 8 and 9 change the surroundings and return early; the others run on both sides
    // and are then checked.
    const uint8_t op = in_.Byte() % 12;
    model_.created.clear();
    model_.calls.clear();
    gCalls.clear();
    cpu_.console.clear();
    EFI_HOB_GENERIC_HEADER *const oldEnd = end_;
    const uint8_t *const start = reinterpret_cast<uint8_t *>(pei_.HobList());
    // The used part of the list and room for what one operation can create.
    const size_t used = reinterpret_cast<uint8_t *>(oldEnd) - start + sizeof(EFI_HOB_GENERIC_HEADER);
    // With 3000 bytes in use the snapshot covers 19384; near the end of the area it is cut at
    // kHobBytes so the copy stays inside.
    const size_t span = used + 16 * 1024 < kHobBytes ? used + 16 * 1024 : kHobBytes;
    before_.assign(start, start + span);

    if (op == 7) {
      AppendForeign(1);
      return true;
    }
    if (op == 8) {
      // Gives 0 to 248 extra bytes in steps of 8, which keeps HOB lengths multiples of 8.
      pei_.createHobExtra = static_cast<uint16_t>(8 * (in_.Byte() % 32));
      return true;
    }
    if (op == 9) {
      // The next CreateHob call is the current count plus one. Both sides are armed together, so
      // the assertion is due at the same creation.
      pei_.FailNth(Service::CreateHob, pei_.Calls(Service::CreateHob) + 1, EFI_OUT_OF_RESOURCES);
      model_.failNextCreate = true;
      return true;
    }

    std::vector<EFI_STATUS> real, expected;
    std::string realHalt, expectedHalt;
    Operation(op, real, expected, realHalt, expectedHalt);
    // Compares just whether each side halted, as the real side stores a fixed word; the assertion
    // text is checked against the console below.
    FUZZ_CHECK(realHalt.empty() == expectedHalt.empty(), "operation %u: halted %d, expected a halt %d (%s)",
               op, !realHalt.empty(), !expectedHalt.empty(), expectedHalt.c_str());
    // Done before the halt branch, so the calls made ahead of an assertion are compared too.
    FUZZ_CHECK(gCalls == model_.calls, "operation %u: %zu handler calls, expected %zu", op, gCalls.size(),
               model_.calls.size());
    if (!expectedHalt.empty()) {
      FUZZ_CHECK(fuzz::EndsWithReport(cpu_.console, expectedHalt),
                 "operation %u: expected the report \"%s\", console holds \"%s\"", op, expectedHalt.c_str(),
                 cpu_.console.c_str());
      return false;
    }
    FUZZ_CHECK(real == expected, "operation %u: statuses differ from the model", op);
    // Has to run first: it fills in the HOB pointers of new tables and journals and moves end_,
    // and the three checks after it depend on both.
    FindCreated(oldEnd);
    CheckTables();
    CheckJournals();
    CheckWrites(before_, start, oldEnd);
    return true;
  }

  void Operation(uint8_t op, std::vector<EFI_STATUS> &real, std::vector<EFI_STATUS> &expected,
                 std::string &realHalt, std::string &expectedHalt) {
    // Arguments are read once and given to both sides.
    const uint8_t a = in_.Byte(), b = in_.Byte();
    const uint32_t value = in_.U32();
    const UINT32 instance = (op == 6) ? in_.U32() : 0;
    const EFI_STATUS_CODE_TYPE type = kTypes[a % 8];
    // The odd value | 3 is not null even for 0, which gives 3. It is logged and compared as a bare
    // pointer, which shows whether dispatch passes the argument on unchanged.
    const EFI_PEI_SERVICES **services =
        (b & 1) ? pei_.PeiServices() : reinterpret_cast<const EFI_PEI_SERVICES **>(uintptr_t{value | 3u});
    // Bits 1 and 2 choose the caller: 0 is null, 2 is CallerGuid, and 4 or 6 is the other one.
    // With b = 13 the services are real, the caller is kOtherCaller and extended data is passed.
    const EFI_GUID *caller = (b & 6) == 0 ? nullptr : (b & 6) == 2 ? &CallerGuid : &kOtherCaller;
    const EFI_STATUS_CODE_DATA *data = (b & 8) ? &kExtendedData : nullptr;
    const fuzz::Callback handler = kPool[a % kPoolSize];
    const unsigned rangeLength = b % 80;

    // One switch serves both sides, so they cannot drift apart in what an operation means. It
    // needs RealSide and ModelSide to offer the same method names with a status result.
    auto each = [&](auto &side, std::vector<EFI_STATUS> &out) {
      switch (op) {
        case 0: out.push_back(side.SwitchboardEntry()); break;
        case 1: out.push_back(side.LogbookEntry()); break;
        case 2: out.push_back(side.Register(handler)); break;
        case 3: out.push_back(side.Unregister(handler)); break;
        case 4: out.push_back((b & 1) ? side.Register(nullptr) : side.Unregister(nullptr)); break;
        case 5: out.push_back(side.Post(type, value)); break;
        case 6: out.push_back(side.Dispatch(services, type, value, instance, caller, data)); break;
        case 10:
          // Registers up to 79 neighbours, wrapping at the end of the pool: a = 70 and b = 79 give
          // 70 to 79, then 0 to 68. A run above 64 needs more than one table when the slots start
          // out empty.
          for (unsigned k = 0; k < rangeLength; ++k) out.push_back(side.Register(kPool[(a + k) % kPoolSize]));
          break;
        // The writer is not part of kPool, so it gets its own operation. Removing it lets a later
        // LogbookEntry register it again.
        case 11: out.push_back((b & 1) ? side.Register(RecordStatusCode) : side.Unregister(RecordStatusCode)); break;
      }
    };
    RealSide realSide{pei_};
    try {
      // Statuses are appended one by one, so those obtained before a halt remain in the vector.
      each(realSide, real);
    } catch (const fakes::Halted &) {
      realHalt = "halted";
    }
    ModelSide modelSide{model_};
    try {
      each(modelSide, expected);
    } catch (const fuzz::ModelHalt &halt) {
      expectedHalt = halt.text;
    }
  }

  struct RealSide {
    fakes::FakePeiFoundation &pei;
    // The leading :: reaches the global entry point, which the member of the same name would
    // otherwise hide.
    EFI_STATUS SwitchboardEntry() { return ::SwitchboardEntry(nullptr, pei.PeiServices()); }
    EFI_STATUS LogbookEntry() { return ::LogbookEntry(nullptr, pei.PeiServices()); }
    EFI_STATUS Register(fuzz::Callback c) { return switchboard::Register(c); }
    EFI_STATUS Unregister(fuzz::Callback c) { return switchboard::Unregister(c); }
    EFI_STATUS Post(EFI_STATUS_CODE_TYPE t, EFI_STATUS_CODE_VALUE v) { return PostStatusCode(t, v); }
    EFI_STATUS Dispatch(const EFI_PEI_SERVICES **s, EFI_STATUS_CODE_TYPE t, EFI_STATUS_CODE_VALUE v, UINT32 i,
                        const EFI_GUID *c, const EFI_STATUS_CODE_DATA *d) {
      return DispatchStatusCode(s, t, v, i, c, d);
    }
  };
  struct ModelSide {
    RoadModel &model;
    // The model's entries return nothing and throw on failure, so reaching the return stands for
    // success, and the real entry must report EFI_SUCCESS too.
    EFI_STATUS SwitchboardEntry() { model.SwitchboardEntry(); return EFI_SUCCESS; }
    EFI_STATUS LogbookEntry() { model.LogbookEntry(); return EFI_SUCCESS; }
    EFI_STATUS Register(fuzz::Callback c) { return model.Register(c); }
    EFI_STATUS Unregister(fuzz::Callback c) { return model.Unregister(c); }
    EFI_STATUS Post(EFI_STATUS_CODE_TYPE t, EFI_STATUS_CODE_VALUE v) { return model.Post(t, v); }
    EFI_STATUS Dispatch(const EFI_PEI_SERVICES **s, EFI_STATUS_CODE_TYPE t, EFI_STATUS_CODE_VALUE v, UINT32 i,
                        const EFI_GUID *c, const EFI_STATUS_CODE_DATA *d) {
      model.Dispatch(s, t, v, i, c, d);
      return EFI_SUCCESS;
    }
  };

  // The HOBs after the old end are the ones the model created, in its order,
  // under the right name and at least the asked length.
  FUZZ_ORACLE void FindCreated(EFI_HOB_GENERIC_HEADER *oldEnd) {
    auto *at = reinterpret_cast<uint8_t *>(oldEnd);
    size_t n = 0;
    for (; reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(at)->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST; ++n) {
      auto *hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(at);
      // Tested before the index is used, since surplus HOBs would read past the end of created.
      FUZZ_CHECK(n < model_.created.size(), "a HOB was created that the model does not expect");
      const auto &made = model_.created[n];
      const EFI_GUID &name = made.table ? HandlerTableGuid : JournalGuid;
      const size_t length = sizeof(EFI_HOB_GUID_TYPE) + (made.table ? kTableData : JOURNAL_DATA_SIZE);
      // A longer HOB is accepted because CreateHob may be set to record more than asked. The lower
      // bound also guarantees that the walk moves forward.
      FUZZ_CHECK(hob->Header.HobType == EFI_HOB_TYPE_GUID_EXTENSION && hob->Header.HobLength >= length &&
                     memcmp(&hob->Name, &name, sizeof name) == 0,
                 "created HOB %zu is not a %s HOB", n, made.table ? "table" : "journal");
      if (made.table) {
        // Replaces the null left by Create, so that later checks can compare and use the address.
        model_.tables[made.index].hob = hob;
      } else {
        model_.journals[made.index].hob = hob;
      }
      at += hob->Header.HobLength;
    }
    // Catches the opposite case, where the list ends before all expected creations were seen.
    FUZZ_CHECK(n == model_.created.size(), "%zu HOBs created, the model expects %zu", n, model_.created.size());
    end_ = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(at);
  }

  // The tables and journals found by name, in list order, are the model's.
  FUZZ_ORACLE std::vector<EFI_HOB_GUID_TYPE *> Named(const EFI_GUID &name) {
    std::vector<EFI_HOB_GUID_TYPE *> found;
    for (auto *h = pei_.HobList(); h != end_;
         h = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<uint8_t *>(h) + h->HobLength)) {
      // Bounded: a broken length ends the run with a finding, never a spin.
      FUZZ_CHECK(h->HobLength >= sizeof *h &&
                     reinterpret_cast<uint8_t *>(h) + h->HobLength <= reinterpret_cast<uint8_t *>(end_),
                 "HOB at list offset %zu has length %u, past the end HOB",
                 size_t(reinterpret_cast<uint8_t *>(h) - reinterpret_cast<uint8_t *>(pei_.HobList())),
                 unsigned(h->HobLength));
      auto *g = reinterpret_cast<EFI_HOB_GUID_TYPE *>(h);
      // The type is tested first, as a HOB of another type need not hold a name at that place.
      if (h->HobType == EFI_HOB_TYPE_GUID_EXTENSION && memcmp(&g->Name, &name, sizeof name) == 0) found.push_back(g);
    }
    return found;
  }

  FUZZ_ORACLE void CheckTables() {
    const auto found = Named(HandlerTableGuid);
    FUZZ_CHECK(found.size() == model_.tables.size(), "%zu tables, expected %zu", found.size(), model_.tables.size());
    for (size_t t = 0; t < found.size(); ++t) {
      const auto &model = model_.tables[t];
      const HandlerTable *table = TableOf(found[t]);
      // Comparing the address as well as the contents ties each table to its place in the list.
      // The slots below the count include the nulls left by removals, so a hole that moved is a
      // difference.
      FUZZ_CHECK(found[t] == model.hob && table->NumberOfEntries == model.count &&
                     memcmp(table->Entries, model.entries, model.count * sizeof(fuzz::Callback)) == 0,
                 "table %zu differs from the model (count %u, expected %u)", t, table->NumberOfEntries, model.count);
    }
  }

  FUZZ_ORACLE void CheckJournals() {
    const auto found = Named(JournalGuid);
    FUZZ_CHECK(found.size() == model_.journals.size(), "%zu journals, expected %zu", found.size(),
               model_.journals.size());
    // Journals after the first are compared as well, which reveals a record written to the wrong
    // one.
    for (size_t j = 0; j < found.size(); ++j) {
      const auto &model = model_.journals[j];
      auto *header = static_cast<JournalPacketHeader *>(GUID_HOB_DATA(found[j]));
      FUZZ_CHECK(found[j] == model.hob && header->WrapCount == model.wrapCount &&
                     header->NextRecord == model.nextRecord && header->RecordCapacity == model.capacity,
                 "journal %zu header differs from the model", j);
      for (unsigned i = 0; i < JOURNAL_RECORDS; ++i) {
        // A new journal starts with unknown records, and their contents are not predicted until
        // the model writes them.
        if (!model.known[i]) continue;
        const JournalRecord &r = JournalRecords(header)[i];
        FUZZ_CHECK(r.Type == model.records[i].Type && r.Value == model.records[i].Value &&
                       r.Instance == model.records[i].Instance,
                   "journal %zu record %u differs from the model", j, i);
      }
    }
  }

  // Changed bytes lie in a table's count and slots, a journal's header and
  // records, or the header and name of a HOB created by this operation.
  FUZZ_ORACLE void CheckWrites(const std::vector<uint8_t> &before, const uint8_t *start, EFI_HOB_GENERIC_HEADER *oldEnd) {
    std::vector<std::pair<size_t, size_t>> allowed;
    // Turns an address into a half-open range of offsets from the list start, the same offsets
    // that index the snapshot.
    auto add = [&](const void *at, size_t length) {
      const size_t offset = static_cast<const uint8_t *>(at) - start;
      allowed.push_back({offset, offset + length});
    };
    for (const auto &t : model_.tables) add(GUID_HOB_DATA(t.hob), kTableData);
    for (const auto &j : model_.journals) add(GUID_HOB_DATA(j.hob), kJournalWritable);
    for (auto *h = oldEnd; h != end_;
         h = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<uint8_t *>(h) + h->HobLength)) {
      FUZZ_CHECK(h->HobLength >= sizeof *h &&
                     reinterpret_cast<uint8_t *>(h) + h->HobLength <= reinterpret_cast<uint8_t *>(end_),
                 "created HOB has length %u, past the end HOB", unsigned(h->HobLength));
      // Covers the header and name alone. The data is allowed through the table and journal ranges
      // above, so extra length beyond them is still compared.
      add(h, sizeof(EFI_HOB_GUID_TYPE));
    }
    add(end_, sizeof(EFI_HOB_GENERIC_HEADER));
    // The Foundation's own bookkeeping: free memory bottom and end of the list.
    auto *phit = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(start);
    // The two addresses are neighbours in the handoff HOB, so one range of twice the size covers
    // both.
    add(&phit->EfiFreeMemoryBottom, 2 * sizeof(EFI_PHYSICAL_ADDRESS));
    // Compare the gaps between the allowed ranges.
    std::sort(allowed.begin(), allowed.end());
    size_t position = 0;
    // An empty range at the snapshot's end makes the loop compare the tail after the last allowed
    // range as well.
    allowed.push_back({before.size(), before.size()});
    for (const auto &range : allowed) {
      // Clamped because an allowed range may begin beyond the snapshot. With 1000 bytes and the
      // ranges 100 to 200 and 150 to 300, the loop compares 0 to 100 and then 300 to 1000.
      const size_t gapEnd = range.first < before.size() ? range.first : before.size();
      if (gapEnd > position && memcmp(&before[position], start + position, gapEnd - position) != 0) {
        size_t i = position;
        while (before[i] == start[i]) ++i;
        FUZZ_CHECK(false, "byte %zu of the HOB list changed outside every table, journal and new header", i);
      }
      // Moves forward only, since a range may overlap or lie inside the one before it.
      if (range.second > position) position = range.second;
    }
  }

  fuzz::FuzzInput &in_;
  // Must be declared before pei_, whose constructor takes it: members are initialised in
  // declaration order.
  fakes::ProcessorDouble cpu_;
  fakes::FakePeiFoundation pei_;
  RoadModel model_;
  std::vector<fuzz::BuiltHob> built_;
  EFI_HOB_GENERIC_HEADER *end_ = nullptr;
  std::vector<uint8_t> before_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::FuzzInput in(data, size);
  // A new Road per input gives a new HOB list and model, so no run depends on the HOBs of the one
  // before.
  Road road(in);
  road.Run();
  return 0;
}
