// EFI_HII_CONFIG_ROUTING_PROTOCOL (UEFI, chapter 35.4), IA32 layout.
#pragma once
#include "efi/DevicePath.h"
#include "efi/HiiPackage.h"

// 587E72D7-CC50-4F79-8209-CA291FC1A10F
#define EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID \
  { 0x587E72D7, 0xCC50, 0x4F79, { 0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F } }

// Declared ahead because the function types take a pointer to this structure, while the
// structure's members are of those same function types.
struct EFI_HII_CONFIG_ROUTING_PROTOCOL;

// Progress is set to a place inside Request: the terminating null on success, or near the element
// that failed. It is not a separate string and must not be freed. Results is allocated by the
// callee and released by the caller.
typedef EFI_STATUS(EFIAPI *EFI_HII_EXTRACT_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                  const CHAR16 *Request, EFI_STRING *Progress,
                                                  EFI_STRING *Results);
typedef EFI_STATUS(EFIAPI *EFI_HII_EXPORT_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                 EFI_STRING *Results);
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTE_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                const CHAR16 *Configuration,
                                                EFI_STRING *Progress);
typedef EFI_STATUS(EFIAPI *EFI_HII_BLOCK_TO_CONFIG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                   const CHAR16 *ConfigRequest, const UINT8 *Block,
                                                   UINTN BlockSize, EFI_STRING *Config,
                                                   EFI_STRING *Progress);
// BlockSize is a pointer here because the call also writes it, whereas BlockToConfig takes the
// size by value. Reload it before reusing the variable for another call.
typedef EFI_STATUS(EFIAPI *EFI_HII_CONFIG_TO_BLOCK)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                   const CHAR16 *ConfigResp, UINT8 *Block,
                                                   UINTN *BlockSize, EFI_STRING *Progress);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_ALT_CFG)(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                               const CHAR16 *ConfigResp, const EFI_GUID *Guid,
                                               const CHAR16 *Name,
                                               const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                               const UINT16 *AltCfgId, EFI_STRING *AltCfgResp);

// Members are found by position, so their order is fixed. Each call passes the protocol pointer
// itself as This.
struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};
// Three 4-byte pointers precede BlockToConfig, giving 12; all six make 24. Both numbers assume
// IA32.
static_assert(__builtin_offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, BlockToConfig) == 12, "block");
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 24, "six members");
