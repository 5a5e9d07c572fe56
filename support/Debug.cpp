// Debug messages and assertion reports on the debug console port.
#include "support/Debug.h"

#include "support/Print.h"
#include "support/Processor.h"

// Formats messages into a stack buffer and writes them to the debug console port, provided a probe
// has found one. The probe's result is kept in mDebugPort, so the port is tested once per module.
// Assertion reports skip the level mask and end in DeadLoop, with or without a port.
DebugPortState mDebugPort;

extern "C" {

BOOLEAN DebugMessagesEnabled(void) { return TRUE; }

void DebugMessage(UINT32 Level, const CHAR8 *Format, ...) {
  if ((Level & DEBUG_LEVEL_MASK) == 0) {
    return;
  }
  if (!DebugPortPresent()) {
    return;
  }
  CHAR8 Buffer[DEBUG_MESSAGE_SIZE];
  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Length = FormatIntoBuffer(Buffer, sizeof(Buffer), 0, Format, Marker);
  VA_END(Marker);
  PortWriteBlock8(DEBUG_CONSOLE_PORT, Length, (const UINT8 *)Buffer);
}

void AssertionFailed(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  CHAR8 Buffer[DEBUG_MESSAGE_SIZE];
  // The line number travels as a 64-bit value: two argument slots, low half first.
  UINTN Length = FormatAscii(Buffer, sizeof(Buffer), "ASSERT %a(%Lu): %a\n", FileName,
                             (unsigned long long)LineNumber, Description);
  if (DebugPortPresent()) {
    PortWriteBlock8(DEBUG_CONSOLE_PORT, Length, (const UINT8 *)Buffer);
  }
  DeadLoop();
}

void StatusAssertionFailed(const CHAR8 *Message, UINTN Status, const CHAR8 *FileName,
                           UINTN LineNumber, const CHAR8 *Description) {
  DEBUG_PRINT(DEBUG_LEVEL_ERROR, Message, Status);
  AssertionFailed(FileName, LineNumber, Description);
}

void DeadLoop(void) {
  // Volatile makes each pass read Index again, so a debugger can set it non-zero; DeadLoop then
  // returns and the code after the failed assertion runs.
  volatile UINTN Index = 0;
  while (Index == 0) {
    CpuDeadLoopPause(&Index);
  }
}

BOOLEAN DebugPortPresent(void) {
  if (mDebugPort.Probed) {
    return mDebugPort.Present;
  }
  UINT8 Value = PortRead8(DEBUG_CONSOLE_PORT);
  // Set whatever value was read, so an absent port is not probed again.
  mDebugPort.Probed = TRUE;
  mDebugPort.Present = (BOOLEAN)(Value == DEBUG_CONSOLE_PRESENT_VALUE);
  return mDebugPort.Present;
}

}  // extern "C"
