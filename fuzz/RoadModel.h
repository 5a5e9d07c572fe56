// A model of the status-code road (router tables, dispatch, journal ring)
// written from the behaviour the modules promise, run in lock step with the
// real modules by the status_code_road target. It predicts statuses, the
// order of handler calls, table and journal contents, which HOBs are created,
// and where a run must stop on an assertion.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "efi/Hob.h"
#include "efi/StatusCodePpi.h"
#include "logbook/Journal.h"

namespace fuzz {

using Callback = EFI_PEI_RSC_HANDLER_CALLBACK;
constexpr unsigned kHandlersPerTable = 64;
constexpr unsigned kJournalRecords = 85;

// The assertion a run must stop on (the text of its report line).
struct ModelHalt {
  std::string text;
};

// One handler call as the handler saw it, and the status of what it did.
struct HandlerCall {
  int handler;
  const EFI_PEI_SERVICES **services;
  EFI_STATUS_CODE_TYPE type;
  EFI_STATUS_CODE_VALUE value;
  UINT32 instance;
  const EFI_GUID *caller;
  const EFI_STATUS_CODE_DATA *data;
  EFI_STATUS actionStatus;
  bool operator==(const HandlerCall &) const = default;
};

struct TableModel {
  EFI_HOB_GUID_TYPE *hob;  // null until the created HOB is found
  uint32_t count;
  Callback entries[kHandlersPerTable];
};

struct JournalModel {
  EFI_HOB_GUID_TYPE *hob;
  uint16_t wrapCount;
  uint16_t nextRecord;
  uint32_t capacity;
  JournalRecord records[kJournalRecords];
  bool known[kJournalRecords];  // records whose contents the model knows
};

// What a pool handler does when called.
struct HandlerAction {
  enum Kind : uint8_t { None, Register, Unregister, Report } kind = None;
  int target = 0;  // pool index, or -1 for the journal writer
  EFI_STATUS_CODE_TYPE type = 0;
  EFI_STATUS_CODE_VALUE value = 0;
};

class RoadModel {
 public:
  enum class Progress { None, Foreign, Router };
  struct Created {
    bool table;
    size_t index;
  };

  // The callbacks the model deals with: pool handlers by index and the writer.
  std::vector<Callback> pool;
  Callback writer = nullptr;
  std::vector<HandlerAction> actions;
  const EFI_PEI_SERVICES **services = nullptr;
  const EFI_GUID *callerGuid = nullptr;

  std::vector<TableModel> tables;
  std::vector<JournalModel> journals;
  Progress progress = Progress::None;
  bool handlerPpiInstalled = false;
  bool failNextCreate = false;
  std::vector<HandlerCall> calls;
  std::vector<Created> created;  // HOBs created by the current operation
  int reportDepth = 0;

  void SwitchboardEntry();
  void LogbookEntry();
  EFI_STATUS Register(Callback callback);
  EFI_STATUS Unregister(Callback callback);
  EFI_STATUS Post(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value);
  void Dispatch(const EFI_PEI_SERVICES **services, EFI_STATUS_CODE_TYPE type,
                EFI_STATUS_CODE_VALUE value, UINT32 instance, const EFI_GUID *caller,
                const EFI_STATUS_CODE_DATA *data);

 private:
  void Create(bool table);
  void Call(Callback handler, const EFI_PEI_SERVICES **services, EFI_STATUS_CODE_TYPE type,
            EFI_STATUS_CODE_VALUE value, UINT32 instance, const EFI_GUID *caller,
            const EFI_STATUS_CODE_DATA *data);
  void Record(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance);
  int PoolIndex(Callback handler) const;
};

// Report texts of the assertions the road can stop on.
inline constexpr char kNoHob[] = "Hob != ((void *) 0)";
inline constexpr char kStatusError[] = "!(((INTN)(RETURN_STATUS)(Status)) < 0)";
inline constexpr char kNoJournal[] = "Hob.Raw != ((void *) 0)";

}  // namespace fuzz
