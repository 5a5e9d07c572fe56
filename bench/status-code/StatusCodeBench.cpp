// One status code on its whole road, counted by callgrind: PostStatusCode, the
// fake Foundation's ReportStatusCode, the router's walk and dispatch, the
// journal writer. Arguments: HOBs ahead of the tables, registered handlers
// (the journal writer included), reports. Only MeasuredReports is counted.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "logbook/Journal.h"
#include "logbook/Logbook.h"
#include "support/Debug.h"
#include "support/PeiAccess.h"
#include "switchboard/Switchboard.h"
#include "fakes/FakePeiFoundation.h"

extern "C" const EFI_GUID CallerGuid = {0x89E549B0, 0x7CFE, 0x449D,
                                        {0x9B, 0xA3, 0x10, 0xD8, 0xB2, 0x31, 0x2D, 0x71}};

namespace {

// Handlers that do nothing: their own cost is what callgrind finds in them.
template <int N>
EFI_STATUS EFIAPI IdleHandler(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE,
                              EFI_STATUS_CODE_VALUE, UINT32, const EFI_GUID *,
                              const EFI_STATUS_CODE_DATA *) {
  return EFI_SUCCESS;
}
template <int... N>
constexpr std::array<EFI_PEI_RSC_HANDLER_CALLBACK, sizeof...(N)> MakeIdleHandlers(
    std::integer_sequence<int, N...>) {
  return {IdleHandler<N>...};
}
constexpr auto IdleHandlers = MakeIdleHandlers(std::make_integer_sequence<int, 63>{});

}  // namespace

extern "C" __attribute__((noinline)) void MeasuredReports(unsigned reports) {
  for (unsigned n = 0; n < reports; ++n) PostStatusCode(EFI_PROGRESS_CODE, 0x03000000u + n);
}

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s HOBS HANDLERS REPORTS\n", argv[0]);
    return 2;
  }
  unsigned hobs = atoi(argv[1]), handlers = atoi(argv[2]), reports = atoi(argv[3]);
  if (handlers < 1 || handlers > IdleHandlers.size() + 1) {
    fprintf(stderr, "HANDLERS is 1 to %zu\n", IdleHandlers.size() + 1);
    return 2;
  }
  fakes::ProcessorDouble cpu;
  cpu.cpuid[1] = {};
  fakes::FakePeiFoundation pei(cpu, 64 * 1024 + hobs * 48);
  for (unsigned i = 0; i < hobs; ++i) pei.AppendHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48);

  SwitchboardEntry(nullptr, pei.PeiServices());
  LogbookEntry(nullptr, pei.PeiServices());
  for (unsigned i = 0; i + 1 < handlers; ++i) switchboard::Register(IdleHandlers[i]);
  cpu.trace.reserve(4 * (reports + 1));
  pei.servicesArguments.reserve(4 * (reports + 1));

  // One report outside the counted function binds the lazily linked calls.
  PostStatusCode(EFI_PROGRESS_CODE, 0x03000000u);
  MeasuredReports(reports);

  auto *journal = static_cast<JournalPacketHeader *>(GUID_HOB_DATA(pei.GuidHobs(JournalGuid)[0]));
  unsigned recorded = journal->WrapCount * JOURNAL_RECORDS + journal->NextRecord;
  if (recorded != reports + 1 || !cpu.console.empty()) {
    fprintf(stderr, "journal holds %u reports of %u\n", recorded, reports + 1);
    return 1;
  }
  return 0;
}
