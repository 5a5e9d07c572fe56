/*
 * Routes configuration strings to the drivers whose forms are held in the forms database. For a
 * single request or response, Target parses the header, walks the held lists and picks the driver
 * by device path and varstore, and the call is then handed to that driver's own configuration
 * access protocol. Export skips this matching: it asks the driver of each held list in turn and
 * joins the answers into one pool string. The held lists and the helper's system table are the
 * state these functions rely on.
 */
#include "machine/uefi/ConfigRouting.h"

#include "efi/HiiConfigAccess.h"
#include "efi/SystemTable.h"
#include "machine/uefi/ConfigStrings.h"
#include "machine/uefi/FormsDatabase.h"
#include "machine/uefi/HelperConsole.h"
#include "machine/uefi/HelperPool.h"
#include "machine/uefi/IfrWalk.h"
#include "support/BaseMemory.h"

namespace {

constexpr EFI_GUID ConfigAccessGuid = EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID;
constexpr EFI_GUID DevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
// A driver's device path longer than this is not matched.
constexpr UINTN MaxDevicePathBytes = 512;
constexpr UINT32 VarStoreNameAt = __builtin_offsetof(EFI_IFR_VARSTORE, Name);

// Folds a failed lookup into null, so callers test one value. The interface still belongs to the
// handle and is not freed here.
void *ProtocolOf(EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  void *Interface = nullptr;
  EFI_STATUS Status =
      mHelperSystemTable->BootServices->HandleProtocol(Handle, Protocol, &Interface);
  return EFI_ERROR(Status) ? nullptr : Interface;
}

// Bytes of a device path up to and including its end node; 0 when malformed.
UINTN DevicePathBytes(const UINT8 *Path) {
  // The bound makes sure a whole node header lies within the limit before its length is read.
  for (UINTN Size = 0; Size + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= MaxDevicePathBytes;) {
    const UINT8 *Node = Path + Size;
    UINTN Length = LoadUnaligned16(Node + 2);
    // A length shorter than the header would let the walk stand still or land inside the node, so
    // the path counts as malformed.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return 0;
    }
    Size += Length;
    if (Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      // The end node may begin inside the limit and still claim a length that runs past it.
      return Size <= MaxDevicePathBytes ? Size : 0;
    }
  }
  return 0;
}

// The varstore opcode names this GUID and NAME (an ASCII name that ends
// inside the opcode).
BOOLEAN VarStoreMatches(const UINT8 *OpCode, const ConfigHeader *Header) {
  UINT32 Length = IfrLength(OpCode);
  // The length test comes first, as it leaves at least one byte for the name. The zero last byte
  // then guarantees that reading the name stops inside the opcode.
  if (OpCode[0] != EFI_IFR_VARSTORE_OP || Length <= VarStoreNameAt ||
      OpCode[Length - 1] != '\0') {
    return FALSE;
  }
  EFI_GUID Guid;
  // Opcodes are packed without alignment, so the GUID is copied out before it is compared.
  MemCopy(&Guid, OpCode + __builtin_offsetof(EFI_IFR_VARSTORE, Guid), sizeof(Guid));
  return GuidEqual(&Guid, &Header->Guid) &&
         HeaderNameIs(Header, (const CHAR8 *)OpCode + VarStoreNameAt);
}

BOOLEAN DeclaresVarStore(const HeldList *List, const ConfigHeader *Header) {
  IfrCursor Cursor;
  IfrStart(&Cursor, List);
  for (const UINT8 *OpCode; (OpCode = IfrNext(&Cursor));) {
    if (VarStoreMatches(OpCode, Header)) {
      return TRUE;
    }
  }
  return FALSE;
}

// The configuration access protocol of the driver that owns the varstore
// the string's header names; null when none does.
EFI_HII_CONFIG_ACCESS_PROTOCOL *Target(const CHAR16 *Text, EFI_STATUS *Status) {
  ConfigHeader Header;
  if (!ReadConfigHeader(Text, &Header)) {
    *Status = EFI_INVALID_PARAMETER;
    return nullptr;
  }
  // Starts after the header, so the header's own GUID is not counted. The tests run left to right
  // and stop at the first mismatch, which keeps them from reading past the terminator.
  for (const CHAR16 *At = Header.End; *At != 0; At++) {
    if (At[0] == '&' && At[1] == 'G' && At[2] == 'U' && At[3] == 'I' && At[4] == 'D' &&
        At[5] == '=') {
      *Status = EFI_INVALID_PARAMETER;  // one configuration at a time
      return nullptr;
    }
  }
  *Status = EFI_NOT_FOUND;
  // The first list that passes all the tests wins. If none does, the status stays EFI_NOT_FOUND.
  for (UINTN Index = 0; const HeldList *List = HeldListAt(Index); Index++) {
    const UINT8 *Path = (const UINT8 *)ProtocolOf(List->DriverHandle, &DevicePathGuid);
    UINTN PathBytes = Path == nullptr ? 0 : DevicePathBytes(Path);
    // The zero test matters: an empty PATH= is well formed and would otherwise match a handle with
    // no usable device path.
    if (PathBytes != 0 && HeaderPathIs(&Header, Path, PathBytes) &&
        DeclaresVarStore(List, &Header)) {
      auto *Access = (EFI_HII_CONFIG_ACCESS_PROTOCOL *)ProtocolOf(List->DriverHandle,
                                                                  &ConfigAccessGuid);
      // A matching list whose handle lacks the access protocol does not end the search, since a
      // later list may still serve.
      if (Access != nullptr) {
        *Status = EFI_SUCCESS;
        return Access;
      }
    }
  }
  return nullptr;
}

// Progress is set to the start of the request before anything is checked, so a failure found here
// points there. Once a driver is found, Progress and Results are the driver's to set.
EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Request;
  if (Request == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = Target(Request, &Status);
  if (Access == nullptr) {
    return Status;
  }
  return Access->ExtractConfig(Access, Request, Progress, Results);
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *Configuration,
                              EFI_STRING *Progress) {
  if (Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = (EFI_STRING)Configuration;
  if (Configuration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STATUS Status;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = Target(Configuration, &Status);
  if (Access == nullptr) {
    return Status;
  }
  return Access->RouteConfig(Access, Configuration, Progress);
}

UINTN Chars(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  return Length;
}

// Appends One to *All ('&' between the two), both pool strings; One is freed.
EFI_STATUS Join(EFI_STRING *All, EFI_STRING One) {
  UINTN Old = *All == nullptr ? 0 : Chars(*All);
  UINTN Added = Chars(One);
  // Room for both texts, the separator and the terminator: lengths 5 and 3 need 10 characters.
  // With no old text the separator's place stays unused.
  CHAR16 *Joined = (CHAR16 *)HelperAllocate((Old + 1 + Added + 1) * sizeof(CHAR16));
  if (Joined == nullptr) {
    HelperFree(One);
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Out = Joined;
  if (Old != 0) {
    MemCopy(Out, *All, Old * sizeof(CHAR16));
    Out += Old;
    *Out++ = '&';
  }
  // The extra character copied is One's terminator, which ends the joined string too.
  MemCopy(Out, One, (Added + 1) * sizeof(CHAR16));
  HelperFree(*All);
  HelperFree(One);
  *All = Joined;
  return EFI_SUCCESS;
}

// Every driver with held forms, asked with a null request for all it has.
EFI_STATUS EFIAPI ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, EFI_STRING *Results) {
  if (Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_STRING All = nullptr;
  for (UINTN Index = 0; const HeldList *List = HeldListAt(Index); Index++) {
    auto *Access =
        (EFI_HII_CONFIG_ACCESS_PROTOCOL *)ProtocolOf(List->DriverHandle, &ConfigAccessGuid);
    if (Access == nullptr) {
      continue;
    }
    EFI_STRING Progress = nullptr;
    EFI_STRING One = nullptr;
    EFI_STATUS Status = Access->ExtractConfig(Access, nullptr, &Progress, &One);
    // One failing driver fails the whole export, and the text gathered so far is freed with
    // *Results left unwritten. Success without a string is reported as EFI_DEVICE_ERROR.
    if (EFI_ERROR(Status) || One == nullptr) {
      HelperFree(All);
      return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
    }
    Status = Join(&All, One);
    if (EFI_ERROR(Status)) {
      HelperFree(All);
      return Status;
    }
  }
  *Results = All;
  // With no answer gathered, *Results has been set to null, so the caller has nothing to free.
  return All == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// No response here carries alternative configurations.
EFI_STATUS EFIAPI GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *,
                               const EFI_GUID *, const CHAR16 *, const EFI_DEVICE_PATH_PROTOCOL *,
                               const UINT16 *, EFI_STRING *) {
  return EFI_NOT_FOUND;
}

}  // namespace

// The initializers are positional and must keep the order of the protocol's members. The table is
// constant-initialized, so it is usable before any start-up code runs.
constinit EFI_HII_CONFIG_ROUTING_PROTOCOL mConfigRouting = {
    ExtractConfig, ExportConfig, RouteConfig, BlockToConfig, ConfigToBlock, GetAltConfig,
};
