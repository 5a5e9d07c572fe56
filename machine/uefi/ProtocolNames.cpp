/*
 * Turns a protocol GUID into readable console text by searching a constant table linearly. A match
 * prints the table's name, and a GUID that is not listed is printed itself, so the table can be
 * extended without touching the function.
 */
#include "machine/uefi/ProtocolNames.h"

#include "efi/DevicePath.h"
#include "efi/GraphicsOutput.h"
#include "efi/HiiConfigAccess.h"
#include "efi/HiiConfigRouting.h"
#include "efi/HiiDatabase.h"
#include "efi/HiiFontImage.h"
#include "efi/HiiString.h"
#include "efi/LoadedImage.h"
#include "efi/PcdProtocol.h"
#include "machine/uefi/HelperConsole.h"
#include "support/BaseMemory.h"

namespace {

struct ProtocolName {
  EFI_GUID Guid;
  const CHAR8 *Name;
};

constexpr ProtocolName ProtocolNames[] = {
    {EFI_DEVICE_PATH_PROTOCOL_GUID, "EFI_DEVICE_PATH_PROTOCOL"},
    {EFI_DEVICE_PATH_UTILITIES_PROTOCOL_GUID, "EFI_DEVICE_PATH_UTILITIES_PROTOCOL"},
    {EFI_HII_STRING_PROTOCOL_GUID, "EFI_HII_STRING_PROTOCOL"},
    {EFI_HII_DATABASE_PROTOCOL_GUID, "EFI_HII_DATABASE_PROTOCOL"},
    {EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, "EFI_HII_CONFIG_ROUTING_PROTOCOL"},
    {EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, "EFI_HII_CONFIG_ACCESS_PROTOCOL"},
    {EFI_HII_FONT_PROTOCOL_GUID, "EFI_HII_FONT_PROTOCOL"},
    {EFI_HII_IMAGE_PROTOCOL_GUID, "EFI_HII_IMAGE_PROTOCOL"},
    {EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, "EFI_GRAPHICS_OUTPUT_PROTOCOL"},
    {EFI_LOADED_IMAGE_PROTOCOL_GUID, "EFI_LOADED_IMAGE_PROTOCOL"},
    {PCD_DATABASE_PROTOCOL_GUID, "PcdDatabaseProtocol"},
};

}  // namespace

void PrintProtocolName(const CHAR8 *Separator, const EFI_GUID *Protocol) {
  // A null Protocol skips the search, so GuidEqual is not handed a null pointer, and goes to the
  // %g print below.
  if (Protocol != nullptr) {
    for (const ProtocolName &Entry : ProtocolNames) {
      if (GuidEqual(&Entry.Guid, Protocol)) {
        HelperPrint("%a%a", Separator, Entry.Name);
        // Returning at the first match keeps the GUID form below from being printed as well.
        return;
      }
    }
  }
  HelperPrint("%a%g", Separator, Protocol);
}
