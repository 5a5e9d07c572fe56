// The browser reads and writes the varstore only through these functions. The
// block is local to each call; only the chosen mode reaches "PlatformConfig",
// and the index the browser sends back is checked against the mode list.
#include "display-prefs/ConfigAccess.h"

#include "display-prefs/DxeServices.h"
#include "display-prefs/FormPackages.h"
#include "display-prefs/FormState.h"
#include "display-prefs/StoredConfig.h"
#include "support/Debug.h"

extern "C" {

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  (void)This;
  DEBUG_PRINT(DEBUG_LEVEL_VERBOSE, "%a: Request=\"%s\"\n", "ExtractConfig", Request);
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;  // the standard's answer; nothing to report through
  }
  MainFormState State;
  EFI_STATUS Status = FillFormState(&State);
  if (EFI_ERROR(Status)) {
    *Progress = (EFI_STRING)Request;
    return Status;
  }
  Status = HiiRoutingService->BlockToConfig(HiiRoutingService, Request, (const UINT8 *)&State,
                                            sizeof(State), Results, Progress);
  if (EFI_ERROR(Status)) {
    // After a device error the routing service leaves Progress undefined.
    DEBUG_PRINT(DEBUG_LEVEL_ERROR, "%a: BlockToConfig(): %r, Progress=\"%s\"\n", "ExtractConfig",
                Status, Status == EFI_DEVICE_ERROR ? nullptr : *Progress);
  } else {
    DEBUG_PRINT(DEBUG_LEVEL_VERBOSE, "%a: Results=\"%s\"\n", "ExtractConfig", *Results);
  }
  return Status;
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                              const CHAR16 *Configuration, EFI_STRING *Progress) {
  (void)This;
  DEBUG_PRINT(DEBUG_LEVEL_VERBOSE, "%a: Configuration=\"%s\"\n", "RouteConfig", Configuration);
  if (Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  MainFormState State;
  EFI_STATUS Status = FillFormState(&State);
  if (EFI_ERROR(Status)) {
    *Progress = (EFI_STRING)Configuration;
    return Status;
  }
  UINTN BlockSize = sizeof(State);
  Status = HiiRoutingService->ConfigToBlock(HiiRoutingService, Configuration, (UINT8 *)&State,
                                            &BlockSize, Progress);
  if (EFI_ERROR(Status)) {
    // After a block that is too small the routing service leaves Progress undefined.
    DEBUG_PRINT(DEBUG_LEVEL_ERROR, "%a: ConfigToBlock(): %r, Progress=\"%s\"\n", "RouteConfig",
                Status, Status == EFI_BUFFER_TOO_SMALL ? nullptr : *Progress);
    return Status;
  }
  if (State.NextModeIndex >= mGopModeCount) {
    *Progress = (EFI_STRING)Configuration;
    return EFI_INVALID_PARAMETER;
  }
  const ModeSize &Chosen = mGopModes[State.NextModeIndex];
  Status = WriteStoredConfig(Chosen.Width, Chosen.Height);
  if (EFI_ERROR(Status)) {
    *Progress = (EFI_STRING)Configuration;
  }
  return Status;
}

EFI_STATUS EFIAPI Callback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                           EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                           EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  (void)This;
  (void)Value;
  DEBUG_PRINT(DEBUG_LEVEL_VERBOSE, "%a: Action=0x%Lx QuestionId=%d Type=%d\n", "Callback",
              (UINT64)Action, QuestionId, Type);
  if (Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (ActionRequest == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (QuestionId == QUESTION_COMMIT) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
  } else if (QuestionId == QUESTION_DISCARD) {
    *ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
  }
  return EFI_SUCCESS;
}

}  // extern "C"
