/*
 * Provides a PCD protocol table whose functions print their call and keep no value. The 8-bit and
 * 32-bit setters report success, the 16-bit setter refuses, and the other slots share one template
 * that prints its slot number.
 */
#include "machine/uefi/RecordingPcd.h"

#include "machine/uefi/HelperConsole.h"

namespace {

EFI_STATUS EFIAPI SetUint8ByToken(UINTN TokenNumber, UINT8 Value) {
  HelperPrint("PcdHelper: SetUint8ByToken (%u, %u)\r\n", TokenNumber, (UINTN)Value);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetUint32ByToken(UINTN TokenNumber, UINT32 Value) {
  HelperPrint("PcdHelper: SetUint32ByToken (%u, %u)\r\n", TokenNumber, (UINTN)Value);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetUint16ByToken(UINTN TokenNumber, UINT16 Value) {
  HelperPrint("PcdHelper: unexpected SetUint16ByToken (%u, %u)\r\n", TokenNumber, (UINTN)Value);
  return EFI_UNSUPPORTED;
}

// The entries the driver must never call report their position (1-based).
template <UINTN Position>
void EFIAPI UnexpectedEntry() {
  HelperPrint("PcdHelper: unexpected call of PCD entry %u\r\n", Position);
}

}  // namespace

constinit PCD_DATABASE_PROTOCOL mRecordingPcd = {
    {UnexpectedEntry<1>, UnexpectedEntry<2>, UnexpectedEntry<3>, UnexpectedEntry<4>,
     UnexpectedEntry<5>, UnexpectedEntry<6>, UnexpectedEntry<7>, UnexpectedEntry<8>,
     UnexpectedEntry<9>, UnexpectedEntry<10>, UnexpectedEntry<11>, UnexpectedEntry<12>,
     UnexpectedEntry<13>, UnexpectedEntry<14>, UnexpectedEntry<15>},
    SetUint8ByToken,
    SetUint16ByToken,
    SetUint32ByToken,
};
// The fifteen initialisers above fill an array of exactly this size; in a longer one the remaining
// slots would be null pointers, and a call through them would print nothing.
static_assert(ARRAY_COUNT(mRecordingPcd.Entry) == 15, "every entry before the 16th is filled");
