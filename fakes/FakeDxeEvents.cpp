// Events with TPL: a signalled notification runs as soon as the current TPL
// is below its own, so a signal at TPL_APPLICATION runs a TPL_CALLBACK
// notification before SignalEvent returns.
#include <gtest/gtest.h>

#include "fakes/FakeDxePlatform.h"
#include "fakes/FakeDxeThunks.h"

namespace fakes {

EFI_STATUS FakeDxePlatform::DoCreateEvent(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                                          void *context, EFI_EVENT *event) {
  if (event == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0) {
    // An event with a notification needs a function and a TPL strictly between TPL_APPLICATION and
    // TPL_HIGH_LEVEL. Events with neither flag skip this test and may have a null function.
    if (notify == nullptr || notifyTpl <= TPL_APPLICATION || notifyTpl >= TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  auto record = std::make_unique<EventRecord>();
  record->type = type;
  record->notifyTpl = notifyTpl;
  record->notify = notify;
  record->context = context;
  // The handle is the record's heap address. Moving the unique_ptr into the map does not move the
  // record, so the handle holds until the event is closed.
  EFI_EVENT handle = record.get();
  events_[handle] = std::move(record);
  *event = handle;
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxePlatform::DoSignalEvent(EFI_EVENT event) {
  auto it = events_.find(event);
  if (it == events_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  if ((it->second->type & EVT_NOTIFY_SIGNAL) != 0) {
    // A flag and not a counter: several signals sent while the TPL holds the event back lead to
    // one notification.
    it->second->pending = true;
    DispatchPending();
  }
  return EFI_SUCCESS;
}

EFI_STATUS FakeDxePlatform::DoCloseEvent(EFI_EVENT event) {
  auto it = events_.find(event);
  if (it == events_.end()) {
    return EFI_INVALID_PARAMETER;
  }
  events_.erase(it);
  // Registrations that point to the closed event go with it, so SignalArrival does not find them
  // later. The handle is only compared here, as its record is already gone.
  for (auto r = registrations_.begin(); r != registrations_.end();) {
    r = r->second->event == event ? registrations_.erase(r) : std::next(r);
  }
  return EFI_SUCCESS;
}

EFI_TPL FakeDxePlatform::DoRaiseTpl(EFI_TPL newTpl) {
  EFI_TPL old = tpl;
  // A call in the wrong direction fails the test, yet the level is still changed and the run goes
  // on.
  if (newTpl < tpl) {
    ADD_FAILURE() << "RaiseTPL to " << newTpl << " below the current " << tpl;
  }
  tpl = newTpl;
  return old;
}

void FakeDxePlatform::DoRestoreTpl(EFI_TPL oldTpl) {
  if (oldTpl > tpl) {
    ADD_FAILURE() << "RestoreTPL to " << oldTpl << " above the current " << tpl;
  }
  // The level must drop before the dispatch, because DispatchPending compares events with the
  // current tpl. This is where signals held back at a raised level get to run.
  tpl = oldTpl;
  DispatchPending();
}

std::optional<FakeDxePlatform::EventView> FakeDxePlatform::EventOf(EFI_EVENT event) const {
  auto it = events_.find(event);
  if (it == events_.end()) return std::nullopt;
  const EventRecord &e = *it->second;
  // Returns a copy, which stays usable after the event is closed.
  return EventView{e.type, e.notifyTpl, e.notify, e.context};
}

std::optional<FakeDxePlatform::RegistrationView> FakeDxePlatform::RegistrationOf(void *key) const {
  auto it = registrations_.find(key);
  if (it == registrations_.end()) return std::nullopt;
  return RegistrationView{it->second->guid, it->second->event};
}

// Highest notification TPL first; a notification may close its own event.
void FakeDxePlatform::DispatchPending() {
  // Each round searches the events again from the start, since a notification may create, close or
  // signal events and so invalidate an iterator kept across the call.
  for (unsigned run = 0;; run++) {
    if (run == dispatchLimit) {
      ADD_FAILURE() << "more than " << dispatchLimit
                    << " notifications in one dispatch: an event that keeps signalling itself";
      // Clearing the flags keeps the next dispatch from picking up the same endless chain.
      for (auto &entry : events_) entry.second->pending = false;
      return;
    }
    EventRecord *next = nullptr;
    EFI_EVENT nextHandle = nullptr;
    for (auto &entry : events_) {
      EventRecord *e = entry.second.get();
      // Events at or below the current TPL stay pending. At TPL 4, with events pending at 8 and
      // 16, the one at 16 runs first; between equal levels the first one met wins.
      if (e->pending && e->notifyTpl > tpl && (next == nullptr || e->notifyTpl > next->notifyTpl)) {
        next = e;
        nextHandle = entry.first;
      }
    }
    if (next == nullptr) {
      return;
    }
    // Cleared before the call, so a notification that signals its own event is queued again rather
    // than lost.
    next->pending = false;
    EFI_TPL saved = tpl;
    // The notification runs at its own level. A signal sent from inside it dispatches at once only
    // to higher levels; others wait for this loop.
    tpl = next->notifyTpl;
    notificationsRun++;
    // The record may be freed during this call, so next must not be used afterwards.
    next->notify(nextHandle, next->context);
    tpl = saved;
  }
}

void FakeDxePlatform::SignalArrival(const EFI_GUID &guid) {
  std::vector<EFI_EVENT> toSignal;
  for (auto &r : registrations_) {
    if (SameGuid(r.second->guid, guid)) {
      toSignal.push_back(r.second->event);
    }
  }
  // Marks the whole batch before dispatching, so that the notifications run in TPL order, and
  // registrations_ is not being iterated when they change it.
  for (EFI_EVENT e : toSignal) {
    auto it = events_.find(e);
    if (it != events_.end()) {
      it->second->pending = true;
    }
  }
  DispatchPending();
}

namespace {

EFI_TPL EFIAPI RaiseTplThunk(EFI_TPL newTpl) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  // The service returns a TPL and has no way to report a status, so the result of Enter is not
  // used.
  p.Enter(DxeService::RaiseTPL, status);
  return p.DoRaiseTpl(newTpl);
}
void EFIAPI RestoreTplThunk(EFI_TPL oldTpl) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  p.Enter(DxeService::RestoreTPL, status);
  p.DoRestoreTpl(oldTpl);
}
EFI_STATUS EFIAPI CreateEventThunk(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY notify,
                                   void *context, EFI_EVENT *event) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  // When Enter returns false, its status is the answer and the event code does not run.
  if (!p.Enter(DxeService::CreateEvent, status)) return status;
  return p.DoCreateEvent(type, notifyTpl, notify, context, event);
}
EFI_STATUS EFIAPI SignalEventThunk(EFI_EVENT event) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  if (!p.Enter(DxeService::SignalEvent, status)) return status;
  return p.DoSignalEvent(event);
}
EFI_STATUS EFIAPI CloseEventThunk(EFI_EVENT event) {
  auto &p = FakeDxePlatform::Current();
  EFI_STATUS status;
  if (!p.Enter(DxeService::CloseEvent, status)) return status;
  return p.DoCloseEvent(event);
}

}  // namespace

// Sets just the TPL and event entries; the rest of the table is left as it was.
void FillEventServices(EFI_BOOT_SERVICES &table) {
  table.RaiseTPL = RaiseTplThunk;
  table.RestoreTPL = RestoreTplThunk;
  table.CreateEvent = CreateEventThunk;
  table.SignalEvent = SignalEventThunk;
  table.CloseEvent = CloseEventThunk;
}

}  // namespace fakes
