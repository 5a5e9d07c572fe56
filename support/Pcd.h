// Build-time platform settings of the support library.
#pragma once
#include "efi/Types.h"

// The longest 8-bit string accepted. Assertion texts name the constant itself,
// so it is a variable, not a macro.
inline constexpr UINT32 _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength = 1000000;
#define PCD_MAXIMUM_ASCII_STRING_LENGTH (_gPcd_FixedAtBuild_PcdMaximumAsciiStringLength)
