// Normal boot: the three images start, status codes reported afterwards reach
// the journal through the Foundation, Switchboard and Logbook.
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/Journal.h"
#include "machine/pei/core/PeiBoot.h"
#include "machine/pei/scenarios/Scenarios.h"

namespace {

// 1DFC2D6A-3B3E-4C4F-8E0A-6A2F00C0FFEE: the caller these reports name.
constexpr EFI_GUID ReporterGuid = {0x1DFC2D6A, 0x3B3E, 0x4C4F, {0x8E, 0x0A, 0x6A, 0x2F, 0x00, 0xC0, 0xFF, 0xEE}};
// The header size is filled in and the data size is 0, so a report with this data carries a header
// and no payload.
constexpr EFI_STATUS_CODE_DATA ExtendedData = {sizeof(EFI_STATUS_CODE_DATA), 0, ReporterGuid};

// Code serves twice, as the arguments of the report and as the journal entry expected from it; the
// two flags choose between a pointer and null for the optional arguments.
struct Report {
  JournalEntry Code;
  BOOLEAN WithCaller;
  BOOLEAN WithData;
};

// The first four rows take each combination of caller and data once; the last passes extreme codes
// with neither.
constexpr Report Reports[] = {
    {{EFI_PROGRESS_CODE, 0x03020003, 0}, FALSE, FALSE},
    {{EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03058002, 1}, TRUE, FALSE},
    {{EFI_DEBUG_CODE, 0x03000000, 7}, FALSE, TRUE},
    {{EFI_ERROR_CODE | EFI_ERROR_MINOR, 0x01010006, 0xFFFFFFFF}, TRUE, TRUE},
    {{0x000000FF, 0xFFFFFFFF, 0x80000000}, FALSE, FALSE},
};

}  // namespace

void RunNormalBoot(const MultibootInfo *Info) {
  if (!BootPei(Info, TESTBED_BOOT_WITH_FULL_CONFIGURATION, nullptr)) return;
  JournalEntry Expected[ARRAY_COUNT(Reports)];
  for (UINTN Index = 0; Index < ARRAY_COUNT(Reports); Index++) {
    const Report &Entry = Reports[Index];
    EFI_STATUS Status = ReportThroughFoundation(Entry.Code.Type, Entry.Code.Value, Entry.Code.Instance,
                                                Entry.WithCaller ? &ReporterGuid : nullptr,
                                                Entry.WithData ? &ExtendedData : nullptr);
    Check(Status == EFI_SUCCESS, "ReportStatusCode returns the router's status");
    // Recorded even when the status check above fails, so Expected keeps one entry per report, in
    // the order reported. Caller and data leave no trace in it.
    Expected[Index] = Entry.Code;
  }
  CheckJournal(Expected, ARRAY_COUNT(Reports));
}
