// Test-only HII layer (HiiLayer.efi): the UEFI configuration-string syntax.
// A <ConfigHdr> is GUID=<32 hex>&NAME=<4 hex per UCS-2 character>&PATH=<2 hex
// per device path byte>; elements &OFFSET=<hex>&WIDTH=<hex> follow it, with
// &VALUE=<hex> in a response: the block's bytes as one number, last byte
// first. One <ConfigRequest>/<ConfigResp> ends at the terminator or at the
// "&GUID=" of the next one.
#pragma once
#include "efi/HiiConfigRouting.h"

// BlockToConfig and ConfigToBlock of EFI_HII_CONFIG_ROUTING_PROTOCOL.
// A result string is pool memory the caller frees; Progress points into the
// input: at its end on success, at the element (or header) that failed.
EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                const CHAR16 *ConfigRequest, const UINT8 *Block, UINTN BlockSize,
                                EFI_STRING *Config, EFI_STRING *Progress);
EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                const CHAR16 *ConfigResp, UINT8 *Block, UINTN *BlockSize,
                                EFI_STRING *Progress);

// The routing header a configuration string starts with, read from it.
struct ConfigHeader {
  EFI_GUID Guid;
  const CHAR16 *Name;  // hex of the name, NameDigits long, inside the string
  UINTN NameDigits;
  const CHAR16 *Path;  // hex of the device path, PathDigits long
  UINTN PathDigits;
  const CHAR16 *End;   // first character after the header
};

// FALSE when Text does not start with a well-formed <ConfigHdr>.
BOOLEAN ReadConfigHeader(const CHAR16 *Text, ConfigHeader *Header);
// The header's NAME spells the ASCII Name exactly.
BOOLEAN HeaderNameIs(const ConfigHeader *Header, const CHAR8 *Name);
// The header's PATH spells the Length bytes at Path exactly (digits in either case).
BOOLEAN HeaderPathIs(const ConfigHeader *Header, const void *Path, UINTN Length);
