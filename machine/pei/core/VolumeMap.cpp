// Mapping the firmware volume for its PEIMs to run in place.
#include "machine/pei/core/VolumeMap.h"

#include "machine/pei/core/Console.h"

namespace {

// Places the volume at its run address and validates it there. The copy compares before it writes,
// then the header is read from the mapped bytes, so a refusal after the size test leaves the
// volume written at Base.
void WriteWhereDifferent(const UINT8 *Volume, UINTN Size, UINT8 *Mapped) {
  UINTN Index = 0;
  for (; Index + 4 <= Size; Index += 4) {
    UINT32 Want, Have;
    __builtin_memcpy(&Want, Volume + Index, sizeof(Want));
    __builtin_memcpy(&Have, Mapped + Index, sizeof(Have));
    if (Want != Have) __builtin_memcpy(Mapped + Index, &Want, sizeof(Want));
  }
  // Handles the tail that fills no whole word: for Size 4099 the loop above covers 4096 bytes and
  // this one the last three.
  for (; Index < Size; Index++) {
    if (Mapped[Index] != Volume[Index]) Mapped[Index] = Volume[Index];
  }
}

}  // namespace

BOOLEAN MapFirmwareVolume(const UINT8 *From, UINTN Size, UINTN Base, UINTN Room, FvVolume *Volume) {
  if (Size > Room) {
    Print("[pei] firmware volume of %d bytes does not fit at 0x%x\n", Size, Base);
    return FALSE;
  }
  WriteWhereDifferent(From, Size, (UINT8 *)Base);
  Print("[pei] firmware volume mapped at 0x%x, its PEIMs run in place\n", Base);
  const CHAR8 *Why = ReadFirmwareVolume((const UINT8 *)Base, Size, Volume);
  if (Why != nullptr) {
    Print("[pei] firmware volume refused: %a\n", Why);
    return FALSE;
  }
  // Can only come after the read, which supplies Alignment.
  if (Base % Volume->Alignment != 0) {
    Print("[pei] firmware volume refused: aligned to %d, not mapped so\n", Volume->Alignment);
    return FALSE;
  }
  return TRUE;
}
