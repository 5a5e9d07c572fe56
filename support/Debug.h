// Debug output on the hypervisor's console port and the assertions built on it.
#pragma once
#include "efi/Types.h"
#include "hw/DebugPorts.h"

#define DEBUG_MESSAGE_SIZE 256

#define DEBUG_LEVEL_ERROR 0x80000000u
#define DEBUG_LEVEL_INFO 0x00000040u
#define DEBUG_LEVEL_VERBOSE 0x00400000u

// Build-time settings of the debug output. DEBUG_LEVEL_MASK picks the levels
// printed; DEBUG_LEVEL_BUILD_MASK the levels whose messages are compiled in at
// all. The default build prints errors and progress information and keeps
// every message in the image. The release build (DEBUG_RELEASE_BUILD) prints
// errors only and compiles every lower message out, format text included.
// Assertion checks and their reports are the same in both.
#if defined(DEBUG_RELEASE_BUILD)
#define DEBUG_LEVEL_MASK DEBUG_LEVEL_ERROR
#define DEBUG_LEVEL_BUILD_MASK DEBUG_LEVEL_ERROR
#else
#define DEBUG_LEVEL_MASK 0x8000004Fu
#define DEBUG_LEVEL_BUILD_MASK 0xFFFFFFFFu
#endif

// Per-module probe state; both fields are 0 when the module is loaded.
struct DebugPortState {
  BOOLEAN Probed;
  BOOLEAN Present;
};
extern DebugPortState mDebugPort;

extern "C" {
void DebugMessage(UINT32 Level, const CHAR8 *Format, ...);
BOOLEAN DebugMessagesEnabled(void);
void AssertionFailed(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);
// The failing side of ASSERT_EFI_ERROR and ASSERT_RETURN_ERROR: Message with the
// status at DEBUG_LEVEL_ERROR, then the assertion report.
void StatusAssertionFailed(const CHAR8 *Message, UINTN Status, const CHAR8 *FileName,
                           UINTN LineNumber, const CHAR8 *Description);
void DeadLoop(void);
BOOLEAN DebugPortPresent(void);
void PortWriteBlock8(UINT16 Port, UINTN Count, const UINT8 *Buffer);
BOOLEAN SevWithoutEsActive(void);
}

#define DEBUG_TEXT_(Expression) #Expression
// The expression text is taken after macro expansion ("Buffer != ((void *) 0)").
#define DEBUG_TEXT(Expression) DEBUG_TEXT_(Expression)

#define ASSERT(Expression)                                           \
  do {                                                               \
    if (!(Expression)) {                                             \
      AssertionFailed(__FILE__, __LINE__, DEBUG_TEXT(Expression));   \
    }                                                                \
  } while (FALSE)

// A message whose level is a constant outside DEBUG_LEVEL_BUILD_MASK is dead
// code here, so its call and its format text never reach the image.
#define DEBUG_PRINT(Level, ...)                                                   \
  do {                                                                            \
    if (((UINT32)(Level) & DEBUG_LEVEL_BUILD_MASK) != 0 && DebugMessagesEnabled()) { \
      DebugMessage(Level, __VA_ARGS__);                                           \
    }                                                                             \
  } while (FALSE)

// The status assertions read their argument once. The report names the
// expression as written at the call, "!(((INTN)(RETURN_STATUS)(Status)) < 0)"
// for a variable named Status.
#define ASSERT_EFI_ERROR(StatusParameter)                                                \
  do {                                                                                   \
    const UINTN CheckedStatus_ = (UINTN)(StatusParameter);                               \
    if (EFI_ERROR(CheckedStatus_)) {                                                     \
      StatusAssertionFailed("\nASSERT_EFI_ERROR (Status = %r)\n", CheckedStatus_, __FILE__, \
                            __LINE__, DEBUG_TEXT(!EFI_ERROR(StatusParameter)));          \
    }                                                                                    \
  } while (FALSE)

#define ASSERT_RETURN_ERROR(StatusParameter)                                                \
  do {                                                                                      \
    const UINTN CheckedStatus_ = (UINTN)(StatusParameter);                                  \
    if (RETURN_ERROR(CheckedStatus_)) {                                                     \
      StatusAssertionFailed("\nASSERT_RETURN_ERROR (Status = %r)\n", CheckedStatus_, __FILE__, \
                            __LINE__, DEBUG_TEXT(!RETURN_ERROR(StatusParameter)));          \
    }                                                                                       \
  } while (FALSE)
