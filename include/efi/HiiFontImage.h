// The optional HII font and image protocols: the driver only locates them, so
// only their GUIDs and opaque interface types are declared.
#pragma once
#include "efi/Types.h"

// E9CA4775-8657-47FC-97E7-7ED65A084324
#define EFI_HII_FONT_PROTOCOL_GUID \
  { 0xE9CA4775, 0x8657, 0x47FC, { 0x97, 0xE7, 0x7E, 0xD6, 0x5A, 0x08, 0x43, 0x24 } }
// 31A6406A-6BDF-4E46-B2A2-EBAA89C40920
#define EFI_HII_IMAGE_PROTOCOL_GUID \
  { 0x31A6406A, 0x6BDF, 0x4E46, { 0xB2, 0xA2, 0xEB, 0xAA, 0x89, 0xC4, 0x09, 0x20 } }

struct EFI_HII_FONT_PROTOCOL;
struct EFI_HII_IMAGE_PROTOCOL;
