// Test-only application for the U-Boot scenarios (never shipped): what a setup
// browser does when the user presses "Commit Changes and Exit" (question 3 of
// the TALO form) on a form left as it stands: the driver's Callback for that
// question, and on a submit request every setting read through the routing
// (ExportConfig) routed back one configuration at a time (RouteConfig).
#include "efi/HiiConfigAccess.h"
#include "efi/HiiConfigRouting.h"
#include "efi/SystemTable.h"
#include "machine/uefi/HelperConsole.h"
#include "machine/uefi/HelperPool.h"
#include "support/BaseMemory.h"

namespace {

constexpr EFI_GUID ConfigAccessGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;
constexpr EFI_GUID RoutingGuid = EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID;
constexpr EFI_QUESTION_ID CommitQuestion = 3;

// The first instance of Protocol, found without LocateProtocol (which a probe may log).
void *FirstInstance(const EFI_GUID *Protocol) {
  EFI_BOOT_SERVICES *BootServices = mHelperSystemTable->BootServices;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (EFI_ERROR(BootServices->LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Count, &Handles))) {
    return nullptr;
  }
  void *Interface = nullptr;
  EFI_STATUS Status = BootServices->HandleProtocol(Handles[0], Protocol, &Interface);
  BootServices->FreePool(Handles);
  return EFI_ERROR(Status) ? nullptr : Interface;
}

BOOLEAN AtNextConfig(const CHAR16 *At) {
  return At[0] == '&' && At[1] == 'G' && At[2] == 'U' && At[3] == 'I' && At[4] == 'D' &&
         At[5] == '=';
}

// Routes each <ConfigResp> of Results on its own; the first failure ends it.
EFI_STATUS RouteEach(EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing, const CHAR16 *Results) {
  EFI_STATUS Status = EFI_NOT_FOUND;
  for (const CHAR16 *Start = Results; *Start != 0;) {
    UINTN Length = 1;
    while (Start[Length] != 0 && !AtNextConfig(Start + Length)) {
      Length++;
    }
    CHAR16 *One = (CHAR16 *)HelperAllocate((Length + 1) * sizeof(CHAR16));
    if (One == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    MemCopy(One, Start, Length * sizeof(CHAR16));
    One[Length] = 0;
    EFI_STRING Progress = nullptr;
    Status = Routing->RouteConfig(Routing, One, &Progress);
    HelperFree(One);
    HelperPrint("FormSubmit: RouteConfig = %r\r\n", Status);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Start += Length + (Start[Length] == 0 ? 0 : 1);
  }
  return Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI FormSubmitEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *SystemTable) {
  mHelperSystemTable = SystemTable;
  auto *Access = (EFI_HII_CONFIG_ACCESS_PROTOCOL *)FirstInstance(&ConfigAccessGuid);
  auto *Routing = (EFI_HII_CONFIG_ROUTING_PROTOCOL *)FirstInstance(&RoutingGuid);
  if (Access == nullptr || Routing == nullptr) {
    HelperPrint("FormSubmit: no form to submit (configuration access %a, routing %a)\r\n",
                Access == nullptr ? "missing" : "found", Routing == nullptr ? "missing" : "found");
    return EFI_SUCCESS;
  }
  EFI_IFR_TYPE_VALUE Value;
  MemZero(&Value, sizeof(Value));
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_STATUS Status = Access->Callback(Access, EFI_BROWSER_ACTION_CHANGED, CommitQuestion,
                                       EFI_IFR_TYPE_ACTION, &Value, &Request);
  HelperPrint("FormSubmit: Callback (EFI_BROWSER_ACTION_CHANGED, question %u) = %r, "
              "ActionRequest %u\r\n", (UINTN)CommitQuestion, Status, Request);
  if (EFI_ERROR(Status) || Request != EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT) {
    return EFI_SUCCESS;
  }
  EFI_STRING Results = nullptr;
  Status = Routing->ExportConfig(Routing, &Results);
  HelperPrint("FormSubmit: ExportConfig = %r\r\n", Status);
  if (!EFI_ERROR(Status)) {
    RouteEach(Routing, Results);
  }
  HelperFree(Results);
  return EFI_SUCCESS;
}
