/*
 * Predicts in plain data what the router and journal do with an operation. Post hands a report to
 * Dispatch once the router is installed; Dispatch walks the tables, and Call either writes the
 * journal through Record or plays a pool handler's action, which can re-enter Register, Unregister
 * or Post. Creations and handler calls are logged for the caller to compare and clear. An expected
 * assertion leaves as a ModelHalt exception, and state changed before the throw stays changed.
 */
#include "fuzz/RoadModel.h"

#include <optional>

namespace fuzz {

void RoadModel::Create(bool table) {
  // One-shot failure: the throw comes before either vector grows, so a failed creation leaves no
  // table or journal behind.
  if (failNextCreate) {
    failNextCreate = false;
    throw ModelHalt{kNoHob};
  }
  if (table) {
    tables.push_back(TableModel{nullptr, 0, {}});
    created.push_back({true, tables.size() - 1});
  } else {
    journals.push_back(JournalModel{nullptr, 0, 0, kJournalRecords, {}, {}});
    created.push_back({false, journals.size() - 1});
  }
}

void RoadModel::SwitchboardEntry() {
  Create(true);
  handlerPpiInstalled = true;
  progress = Progress::Router;
}

void RoadModel::LogbookEntry() {
  if (!handlerPpiInstalled) throw ModelHalt{kStatusError};
  Create(false);
  // A writer that is still registered makes Register return EFI_ALREADY_STARTED, so a second entry
  // halts here, after its extra journal was created.
  if (Register(writer) != EFI_SUCCESS) throw ModelHalt{kStatusError};
}

EFI_STATUS RoadModel::Register(Callback callback) {
  if (callback == nullptr) return EFI_INVALID_PARAMETER;
  std::optional<size_t> freeTable;
  uint32_t freePosition = 0;
  for (size_t t = 0; t < tables.size(); ++t) {
    const uint32_t n = tables[t].count;
    // Appending wins over filling a hole in the same table: with count 3 and slot 1 empty the
    // callback goes to slot 3, while a full table of 64 reuses its first empty slot. The scan
    // continues after a place is found, because a duplicate may sit further on.
    if (!freeTable && n < kHandlersPerTable) {
      freeTable = t;
      freePosition = n;
    }
    for (uint32_t i = 0; i < n; ++i) {
      if (tables[t].entries[i] == callback) return EFI_ALREADY_STARTED;
      if (!freeTable && tables[t].entries[i] == nullptr) {
        freeTable = t;
        freePosition = i;
      }
    }
  }
  if (!freeTable) {
    Create(true);
    freeTable = tables.size() - 1;
    freePosition = 0;
  }
  TableModel &table = tables[*freeTable];
  table.entries[freePosition] = callback;
  if (freePosition == table.count) table.count = freePosition + 1;
  return EFI_SUCCESS;
}

EFI_STATUS RoadModel::Unregister(Callback callback) {
  if (callback == nullptr) return EFI_INVALID_PARAMETER;
  for (TableModel &table : tables) {
    for (uint32_t i = 0; i < table.count; ++i) {
      if (table.entries[i] == callback) {
        // The count stays and later slots do not move, so removal during a dispatch does not make
        // the loop skip a neighbour.
        table.entries[i] = nullptr;
        return EFI_SUCCESS;
      }
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS RoadModel::Post(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value) {
  const uint32_t kind = type & EFI_STATUS_CODE_TYPE_MASK;
  if (kind < EFI_PROGRESS_CODE || kind > EFI_DEBUG_CODE) return EFI_UNSUPPORTED;
  switch (progress) {
    case Progress::None:
      return EFI_SUCCESS;  // EFI_NOT_AVAILABLE_YET counts as delivered
    case Progress::Foreign:
      calls.push_back({-2, services, type, value, 0, callerGuid, nullptr, EFI_SUCCESS});
      return EFI_SUCCESS;
    case Progress::Router:
      Dispatch(services, type, value, 0, callerGuid, nullptr);
      return EFI_SUCCESS;
  }
  return EFI_SUCCESS;
}

void RoadModel::Dispatch(const EFI_PEI_SERVICES **through, EFI_STATUS_CODE_TYPE type,
                         EFI_STATUS_CODE_VALUE value, UINT32 instance, const EFI_GUID *caller,
                         const EFI_STATUS_CODE_DATA *data) {
  // Tables, counts and slots are read as the loop reaches them.
  for (size_t t = 0; t < tables.size(); ++t) {
    for (uint32_t i = 0; i < tables[t].count; ++i) {
      // Copied out and reached by index, since the call may register a handler and make the tables
      // vector reallocate.
      Callback handler = tables[t].entries[i];
      if (handler != nullptr) Call(handler, through, type, value, instance, caller, data);
    }
  }
}

int RoadModel::PoolIndex(Callback handler) const {
  for (size_t i = 0; i < pool.size(); ++i)
    if (pool[i] == handler) return static_cast<int>(i);
  return -1;
}

void RoadModel::Call(Callback handler, const EFI_PEI_SERVICES **through, EFI_STATUS_CODE_TYPE type,
                     EFI_STATUS_CODE_VALUE value, UINT32 instance, const EFI_GUID *caller,
                     const EFI_STATUS_CODE_DATA *data) {
  if (handler == writer) {
    Record(type, value, instance);
    return;
  }
  const int index = PoolIndex(handler);
  // Kept as an index because nested calls append to the log before this action's status is known.
  const size_t at = calls.size();
  calls.push_back({index, through, type, value, instance, caller, data, EFI_SUCCESS});
  const HandlerAction &action = actions[index];
  Callback target = action.target < 0 ? writer : pool[action.target];
  EFI_STATUS status = EFI_SUCCESS;
  switch (action.kind) {
    case HandlerAction::None: break;
    case HandlerAction::Register: status = Register(target); break;
    case HandlerAction::Unregister: status = Unregister(target); break;
    case HandlerAction::Report:
      if (reportDepth == 0) {
        ++reportDepth;
        status = Post(action.type, action.value);
        --reportDepth;
      }
      break;
  }
  calls[at].actionStatus = status;
}

void RoadModel::Record(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance) {
  if (journals.empty()) throw ModelHalt{kNoJournal};
  // Later journals are left alone. After slot 84 of 85 nextRecord reaches the capacity, returns to
  // 0 and wrapCount goes up by one.
  JournalModel &journal = journals.front();
  const uint16_t index = journal.nextRecord;
  journal.nextRecord = static_cast<uint16_t>(index + 1);
  journal.records[index] = JournalRecord{type, value, instance};
  journal.known[index] = true;
  if (journal.nextRecord == journal.capacity) {
    journal.wrapCount = static_cast<uint16_t>(journal.wrapCount + 1);
    journal.nextRecord = 0;
  }
}

}  // namespace fuzz
