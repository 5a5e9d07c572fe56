// Distinct status-code handlers for router tests: Handlers[i] records each call
// with its own index and every argument it received into the active CallLog.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "efi/StatusCodePpi.h"

namespace switchboard_test {

struct HandlerCall {
  int handler;
  const EFI_PEI_SERVICES **services;
  EFI_STATUS_CODE_TYPE type;
  EFI_STATUS_CODE_VALUE value;
  UINT32 instance;
  const EFI_GUID *caller;
  const EFI_STATUS_CODE_DATA *data;
  bool operator==(const HandlerCall &o) const {
    return handler == o.handler && services == o.services && type == o.type && value == o.value &&
           instance == o.instance && caller == o.caller && data == o.data;
  }
};

// One per test: collects the calls; a handler may also run an action (register
// another handler, report a status code) and return a chosen status.
struct CallLog {
  CallLog() { active = this; }
  ~CallLog() { active = nullptr; }
  std::vector<HandlerCall> calls;
  std::function<void(int handler)> action;
  std::function<EFI_STATUS(int handler)> result;
  std::vector<int> Order() const {
    std::vector<int> out;
    for (const auto &c : calls) out.push_back(c.handler);
    return out;
  }
  static CallLog *active;
};
inline CallLog *CallLog::active = nullptr;

template <int N>
EFI_STATUS EFIAPI Handler(const EFI_PEI_SERVICES **services, EFI_STATUS_CODE_TYPE type,
                          EFI_STATUS_CODE_VALUE value, UINT32 instance, const EFI_GUID *caller,
                          const EFI_STATUS_CODE_DATA *data) {
  CallLog *log = CallLog::active;
  log->calls.push_back({N, services, type, value, instance, caller, data});
  if (log->action) log->action(N);
  return log->result ? log->result(N) : EFI_SUCCESS;
}

constexpr int kHandlers = 200;

template <int... N>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(N)> MakeHandlers(
    std::integer_sequence<int, N...>) {
  return {Handler<N>...};
}
inline constexpr auto Handlers = MakeHandlers(std::make_integer_sequence<int, kHandlers>{});

}  // namespace switchboard_test
