// Loads a PE32 image from a file in memory to a chosen address and applies its
// base relocations for that address, or checks one that runs in place.
#pragma once
#include "efi/Types.h"

struct LoadedImage {
  UINTN LoadAddress;
  UINTN ImageSize;
  UINTN ImageBase;      // the base the linker chose
  UINTN EntryPoint;     // absolute, after relocation
  UINTN Relocations;    // HIGHLOW fix-ups applied
};

// Returns FALSE (after printing why) for a file that is not a relocatable
// IA32 PE32 image fitting its own headers.
BOOLEAN LoadPeImage(const UINT8 *File, UINTN FileSize, UINTN LoadAddress, LoadedImage *Image);

// Checks a PE32 image that is to run where it lies, at File: its ImageBase is
// File, the file is laid out as the image is in memory (each section's bytes
// at its virtual address) and File is aligned to its section alignment.
// Nothing is copied or relocated. FALSE (after printing why) otherwise.
BOOLEAN CheckPeImageInPlace(const UINT8 *File, UINTN FileSize, LoadedImage *Image);

inline BOOLEAN ImageContains(const LoadedImage &Image, UINTN Address) {
  return Address >= Image.LoadAddress && Address - Image.LoadAddress < Image.ImageSize;
}
