// The driver's own GUIDs.
#pragma once
#include "efi/Types.h"

// D9DCC5DF-4007-435E-9098-8970935504B2: the driver's identity, vendor GUID of
// its device path and GUID of its package list.
inline constexpr EFI_GUID DriverIdGuid = {
    0xD9DCC5DF, 0x4007, 0x435E, {0x90, 0x98, 0x89, 0x70, 0x93, 0x55, 0x04, 0xB2}};
// 7235C51C-0C80-4CAB-87AC-3B084A6304B1: the variable, the form set and its varstore.
inline constexpr EFI_GUID PlatformConfigGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
// 0F0B1735-87A0-4193-B266-538C38AF48CE: GUID opcodes that mark a label.
inline constexpr EFI_GUID LabelExtensionGuid = {
    0x0F0B1735, 0x87A0, 0x4193, {0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE}};
