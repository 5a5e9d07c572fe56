// The browser reads and writes the varstore only through these functions. The
// block is local to each call; only the chosen mode reaches "PlatformConfig",
// and the index the browser sends back is checked against the mode list.
#include "display-prefs/ConfigAccess.h"

#include "display-prefs/DriverEntry.h"
#include "display-prefs/DriverGuids.h"
#include "display-prefs/DxeServices.h"
#include "display-prefs/FormPackages.h"
#include "display-prefs/FormState.h"
#include "display-prefs/StoredConfig.h"
#include "support/Debug.h"

namespace {

// "GUID=" 32 digits, "&NAME=" 4 per character, "&PATH=" 2 per byte, then two
// "&OFFSET=xxxx&WIDTH=xxxx" elements and the terminator.
constexpr UINTN VarStoreNameChars = sizeof(MAIN_VARSTORE_NAME) - 1;
constexpr UINTN ElementChars = 8 + 4 + 7 + 4;
constexpr UINTN RequestAllChars = 5 + 2 * sizeof(EFI_GUID) + 6 + 4 * VarStoreNameChars + 6 +
                                  2 * sizeof(DriverDevicePath) + 2 * ElementChars + 1;

CHAR16 *PutLiteral(CHAR16 *Out, const char *Text) {
  while (*Text != '\0') {
    *Out++ = (CHAR16)*Text++;
  }
  return Out;
}

// Digits of Value, most significant first, in lower case as the syntax has them.
CHAR16 *PutHex(CHAR16 *Out, UINT32 Value, UINTN Digits) {
  for (UINTN Digit = Digits; Digit > 0; Digit--) {
    *Out++ = (CHAR16)"0123456789abcdef"[(Value >> (4 * (Digit - 1))) & 0xF];
  }
  return Out;
}

CHAR16 *PutBytes(CHAR16 *Out, const void *Bytes, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    Out = PutHex(Out, ((const UINT8 *)Bytes)[Index], 2);
  }
  return Out;
}

CHAR16 *PutElement(CHAR16 *Out, UINT32 Offset, UINT32 Width) {
  Out = PutHex(PutLiteral(Out, "&OFFSET="), Offset, 4);
  return PutHex(PutLiteral(Out, "&WIDTH="), Width, 4);
}

// The request for every field of the varstore: its routing header (GUID, name
// and the device path on the image handle), then CurrentText and NextModeIndex.
void RequestAll(CHAR16 (&Request)[RequestAllChars]) {
  CHAR16 *Out = PutBytes(PutLiteral(Request, "GUID="), &PlatformConfigGuid, sizeof(EFI_GUID));
  Out = PutLiteral(Out, "&NAME=");
  for (UINTN Index = 0; Index < VarStoreNameChars; Index++) {
    Out = PutHex(Out, (UINT8)MAIN_VARSTORE_NAME[Index], 4);
  }
  Out = PutBytes(PutLiteral(Out, "&PATH="), &PackageDevicePath, sizeof(PackageDevicePath));
  Out = PutElement(Out, __builtin_offsetof(MainFormState, CurrentText),
                   sizeof(MainFormState::CurrentText));
  Out = PutElement(Out, __builtin_offsetof(MainFormState, NextModeIndex),
                   sizeof(MainFormState::NextModeIndex));
  *Out = 0;
}

constexpr UINTN HeaderChars = RequestAllChars - 2 * ElementChars - 1;

BOOLEAN IsHexDigit(CHAR16 Char) {
  return (Char >= '0' && Char <= '9') || (Char >= 'a' && Char <= 'f') ||
         (Char >= 'A' && Char <= 'F');
}

CHAR16 LowerCase(CHAR16 Char) { return (Char >= 'A' && Char <= 'Z') ? (CHAR16)(Char + 32) : Char; }

// A <ConfigHdr> alone: GUID=...&NAME=...&PATH= and pairs of hex digits up to
// the end, no request element after it.
BOOLEAN IsHeaderOnly(const CHAR16 *Request) {
  static constexpr char Guid[] = "GUID=";
  for (UINTN Index = 0; Index < sizeof(Guid) - 1; Index++) {
    if (Request[Index] != (CHAR16)Guid[Index]) {
      return FALSE;
    }
  }
  const CHAR16 *Path = nullptr;
  for (const CHAR16 *At = Request; *At != 0; At++) {
    if (At[0] == '&' && At[1] == 'P' && At[2] == 'A' && At[3] == 'T' && At[4] == 'H' &&
        At[5] == '=') {
      Path = At + 6;
      break;
    }
  }
  if (Path == nullptr) {
    return FALSE;
  }
  UINTN Digits = 0;
  for (; *Path != 0; Path++, Digits++) {
    if (!IsHexDigit(*Path)) {
      return FALSE;
    }
  }
  // Whole bytes only: half a byte is no device path, and the routing service
  // answers such a request as received.
  return (BOOLEAN)(Digits % 2 == 0);
}

// The header names this varstore: the routing header of RequestAll, hex digits
// in either case.
BOOLEAN IsOwnHeader(const CHAR16 *Request, const CHAR16 *Own) {
  for (UINTN Index = 0; Index < HeaderChars; Index++) {
    if (LowerCase(Request[Index]) != LowerCase(Own[Index])) {
      return FALSE;
    }
  }
  return Request[HeaderChars] == 0;
}

}  // namespace

extern "C" {

// A null Request asks for every setting (the routing export calls each driver
// so): the whole varstore is then requested behind its own routing header, and
// Progress, which has no string to point into, is null. A routing header alone
// asks the same of the varstore it names: for this one, every setting with
// Progress at the header's end (its start after a failure); for another one,
// EFI_NOT_FOUND with Progress at its start.
EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  (void)This;
  DEBUG_PRINT(DEBUG_LEVEL_VERBOSE, "%a: Request=\"%s\"\n", "ExtractConfig", Request);
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;  // the standard's answer; nothing to report through
  }
  CHAR16 WholeRequest[RequestAllChars];
  EFI_STRING WholeProgress = WholeRequest;
  const CHAR16 *Asked = Request;
  EFI_STRING *Stop = Progress;
  BOOLEAN Whole = Request == nullptr || IsHeaderOnly(Request);
  if (Whole) {
    RequestAll(WholeRequest);
    if (Request != nullptr && !IsOwnHeader(Request, WholeRequest)) {
      *Progress = (EFI_STRING)Request;
      return EFI_NOT_FOUND;
    }
    Asked = WholeRequest;
    Stop = &WholeProgress;
  }
  MainFormState State;
  EFI_STATUS Status = FillFormState(&State);
  if (EFI_ERROR(Status)) {
    *Progress = (EFI_STRING)Request;
    return Status;
  }
  Status = HiiRoutingService->BlockToConfig(HiiRoutingService, Asked, (const UINT8 *)&State,
                                            sizeof(State), Results, Stop);
  if (EFI_ERROR(Status)) {
    // After a device error the routing service leaves Progress undefined.
    DEBUG_PRINT(DEBUG_LEVEL_ERROR, "%a: BlockToConfig(): %r, Progress=\"%s\"\n", "ExtractConfig",
                Status, Status == EFI_DEVICE_ERROR ? nullptr : *Stop);
  } else {
    DEBUG_PRINT(DEBUG_LEVEL_VERBOSE, "%a: Results=\"%s\"\n", "ExtractConfig", *Results);
  }
  if (Request == nullptr) {
    *Progress = nullptr;
  } else if (Whole) {
    *Progress = (EFI_STRING)(EFI_ERROR(Status) ? Request : Request + HeaderChars);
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
