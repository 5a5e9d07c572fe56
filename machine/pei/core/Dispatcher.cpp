// Dispatch in rounds, as a PI PEI dispatcher does.
#include "machine/pei/core/Dispatcher.h"

#include "machine/pei/core/Console.h"
#include "machine/pei/core/Depex.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/Modules.h"
#include "machine/pei/platform/ResumeRecords.h"
#include "support/BaseMemory.h"

namespace {

// Starts each PEIM once its dependency expression holds, and explains at the end why the others
// did not run. DispatchPeims keeps one FileState per file and goes over the volume again as long
// as a round starts something, because a started PEIM may install the PPI another one waits for.
// Expressions are checked through PpiInstalled against the current PPI database. PpiNames serves
// only the closing report.
struct PpiName {
  EFI_GUID Guid;
  const CHAR8 *Name;
};

// The PPIs a test bed line may name.
constexpr PpiName PpiNames[] = {
    {EFI_PEI_RSC_HANDLER_PPI_GUID, "EFI_PEI_RSC_HANDLER_PPI"},
    {EFI_PEI_PROGRESS_CODE_PPI_GUID, "EFI_PEI_PROGRESS_CODE_PPI"},
    {EFI_PEI_S3_RESUME2_PPI_GUID, "EFI_PEI_S3_RESUME2_PPI"},
    {EFI_PEI_MM_ACCESS_PPI_GUID, "EFI_PEI_MM_ACCESS_PPI"},
    {EFI_PEI_SMM_COMMUNICATION_PPI_GUID, "EFI_PEI_SMM_COMMUNICATION_PPI"},
};

const CHAR8 *NameOf(const EFI_GUID &Guid) {
  for (const PpiName &Entry : PpiNames) {
    if (GuidEqual(&Entry.Guid, &Guid)) return Entry.Name;
  }
  return "a PPI the test bed has no name for";
}

// Only Waiting files are looked at again in the next round; the other states are final.
enum FileState { Waiting, Started, NotLoaded, BadExpression };

BOOLEAN PpiInstalled(const EFI_GUID *Guid) { return FindPpi(Guid, 0) != nullptr; }

void ReportNeverRan(const FvFile &File, FileState State) {
  if (State == NotLoaded) {
    Print("[pei] %a never ran: its PE32 image was refused\n", File.UiName);
    return;
  }
  // The expression is evaluated again because States keeps no verdict. The report thus names a PPI
  // that is missing when dispatch has ended.
  DepexVerdict Verdict = EvaluateDepex(File.Depex, File.DepexSize, PpiInstalled);
  if (Verdict.Result == DepexMalformed) {
    Print("[pei] %a never ran: its dependency expression is malformed (%a at byte %d)\n", File.UiName,
          Verdict.Why, Verdict.At);
  } else if (Verdict.HasMissing) {
    Print("[pei] %a never ran: its dependency expression is false, PPI %g (%a) is not installed\n", File.UiName,
          &Verdict.Missing, NameOf(Verdict.Missing));
  } else {
    Print("[pei] %a never ran: its dependency expression is false\n", File.UiName);
  }
}

}  // namespace

UINTN DispatchPeims(const DispatchHooks &Hooks) {
  const FvVolume &Volume = PeiVolume();
  FileState States[FV_MAX_FILES];
  // States has FV_MAX_FILES entries, so FileCount must not exceed that.
  for (UINTN Index = 0; Index < Volume.FileCount; Index++) States[Index] = Waiting;
  UINTN StartedCount = 0;
  for (UINTN Round = 1;; Round++) {
    Print("[pei] dispatch round %d\n", Round);
    UINTN StartedThisRound = 0;
    // A PPI counts as soon as it is installed, even within the round. If the first file needs a
    // PPI from the second, round 1 starts the second, round 2 the first, and round 3 starts
    // nothing and ends dispatch.
    for (UINTN Index = 0; Index < Volume.FileCount; Index++) {
      if (States[Index] != Waiting) continue;
      const FvFile &File = Volume.Files[Index];
      DepexVerdict Verdict = EvaluateDepex(File.Depex, File.DepexSize, PpiInstalled);
      if (Verdict.Result == DepexMalformed) {
        States[Index] = BadExpression;
        continue;
      }
      if (Verdict.Result == DepexFalse) continue;
      // Loading waits until the expression holds, and a refused image is not tried again.
      if (!LoadPeim(Index)) {
        States[Index] = NotLoaded;
        continue;
      }
      if (Hooks.BeforeStart != nullptr) Hooks.BeforeStart(File);
      EFI_STATUS Status = StartPeim(Index);
      // Set whatever Status says: a PEIM that returns an error has run, is counted, and is not
      // started again.
      States[Index] = Started;
      if (Hooks.AfterStart != nullptr) Hooks.AfterStart(File, Status);
      StartedThisRound++;
    }
    StartedCount += StartedThisRound;
    // Every earlier round started at least one file, so there are at most FileCount + 1 rounds.
    if (StartedThisRound == 0) {
      Print("[pei] dispatch round %d started nothing: %d of %d PEIMs ran\n", Round, StartedCount,
            Volume.FileCount);
      break;
    }
  }
  for (UINTN Index = 0; Index < Volume.FileCount; Index++) {
    if (States[Index] != Started) ReportNeverRan(Volume.Files[Index], States[Index]);
  }
  return StartedCount;
}
