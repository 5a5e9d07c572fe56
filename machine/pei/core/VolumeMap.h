// The firmware volume mapped at the address its PEIMs were built to run at,
// as a platform maps its flash: whole, at every boot, into room set aside.
#pragma once
#include "machine/pei/core/FvReader.h"

// Writes the Size bytes at From to Base, where Room bytes are set aside, and
// reads the volume there into Volume. Refused (after printing why) when it
// does not fit the room (then nothing is written), when its header is
// refused, or when Base does not meet the alignment its attributes state.
// Only the bytes that differ are written: QEMU throws away the translated
// code of what a write touches, and rewriting the whole volume would have
// every wake translate the PEIMs again.
BOOLEAN MapFirmwareVolume(const UINT8 *From, UINTN Size, UINTN Base, UINTN Room, FvVolume *Volume);
