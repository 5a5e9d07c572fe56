/*
 * Supplies a complete configuration routing table in which each member passes its own name to one
 * shared function. That function prints the name and returns the refusal, so a call shows up on
 * the console instead of jumping through a null pointer.
 */
#include "machine/uefi/RoutingStub.h"

#include "machine/uefi/HelperConsole.h"

namespace {

EFI_STATUS Unexpected(const CHAR8 *Member) {
  HelperPrint("UefiProbe: unexpected EFI_HII_CONFIG_ROUTING_PROTOCOL.%a\r\n", Member);
  // No member writes its output parameters, so a caller has to go by the status alone.
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *,
                                EFI_STRING *, EFI_STRING *) {
  return Unexpected("ExtractConfig");
}

EFI_STATUS EFIAPI ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, EFI_STRING *) {
  return Unexpected("ExportConfig");
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *,
                              EFI_STRING *) {
  return Unexpected("RouteConfig");
}

EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *,
                                const UINT8 *, UINTN, EFI_STRING *, EFI_STRING *) {
  return Unexpected("BlockToConfig");
}

EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *, UINT8 *,
                                UINTN *, EFI_STRING *) {
  return Unexpected("ConfigToBlock");
}

EFI_STATUS EFIAPI GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *, const CHAR16 *,
                               const EFI_GUID *, const CHAR16 *, const EFI_DEVICE_PATH_PROTOCOL *,
                               const UINT16 *, EFI_STRING *) {
  return Unexpected("GetAltConfig");
}

}  // namespace

// The initialisers are positional: their order must follow the member order of the protocol
// structure, or a call would reach the function of another member.
constinit EFI_HII_CONFIG_ROUTING_PROTOCOL mRoutingStub = {
    ExtractConfig, ExportConfig, RouteConfig, BlockToConfig, ConfigToBlock, GetAltConfig,
};
