// A volume without a usable router (left out, or refused for a bad checksum):
// Wakeup still runs, Logbook never does, and nothing of Logbook's exists.
#include "efi/StatusCodePpi.h"
#include "machine/pei/core/Console.h"
#include "machine/pei/core/Foundation.h"
#include "machine/pei/core/Journal.h"
#include "machine/pei/core/Modules.h"
#include "machine/pei/core/PeiBoot.h"
#include "machine/pei/scenarios/Scenarios.h"
#include "support/BaseMemory.h"

namespace {

constexpr EFI_GUID RscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;

BOOLEAN VolumeHolds(const CHAR8 *Name) {
  const FvVolume &Volume = PeiVolume();
  for (UINTN Index = 0; Index < Volume.FileCount; Index++) {
    const CHAR8 *UiName = Volume.Files[Index].UiName;
    if (AsciiStringLength(UiName) == AsciiStringLength(Name) && MemCompare(UiName, Name, AsciiStringLength(Name)) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

void RunWithoutRouter(const MultibootInfo *Info) {
  if (!BootPei(Info, TESTBED_BOOT_WITH_FULL_CONFIGURATION, nullptr)) return;
  Check(!VolumeHolds("Switchboard") && FindPpi(&RscHandlerPpiGuid, 0) == nullptr,
        "the volume offers no router and no handler PPI is installed");
  Check(VolumeHolds("Logbook") && !Module(LogbookModule).Started, "Logbook is in the volume and never ran");
  Check(JournalHobCount() == 0, "no journal HOB exists");
  Check(Module(WakeupModule).Started, "Wakeup, which needs nothing, ran");
}
