// Debug output on the hypervisor's console port and the assertions built on it.
#pragma once
#include "efi/Types.h"

#define DEBUG_CONSOLE_PORT 0x402
#define DEBUG_CONSOLE_PRESENT_VALUE 0xE9
#define DEBUG_LEVEL_MASK 0x8000004Fu
#define DEBUG_MESSAGE_SIZE 256

#define DEBUG_LEVEL_ERROR 0x80000000u
#define DEBUG_LEVEL_INFO 0x00000040u
#define DEBUG_LEVEL_VERBOSE 0x00400000u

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
void DeadLoop(void);
BOOLEAN DebugPortPresent(void);
UINT8 PortRead8(UINT16 Port);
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

#define DEBUG_PRINT(Level, ...)         \
  do {                                  \
    if (DebugMessagesEnabled()) {       \
      DebugMessage(Level, __VA_ARGS__); \
    }                                   \
  } while (FALSE)

#define ASSERT_EFI_ERROR(StatusParameter)                                              \
  do {                                                                                 \
    if (EFI_ERROR(StatusParameter)) {                                                  \
      DEBUG_PRINT(DEBUG_LEVEL_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", StatusParameter); \
      ASSERT(!EFI_ERROR(StatusParameter));                                             \
    }                                                                                  \
  } while (FALSE)

#define ASSERT_RETURN_ERROR(StatusParameter)                                              \
  do {                                                                                    \
    if (RETURN_ERROR(StatusParameter)) {                                                  \
      DEBUG_PRINT(DEBUG_LEVEL_ERROR, "\nASSERT_RETURN_ERROR (Status = %r)\n", StatusParameter); \
      ASSERT(!RETURN_ERROR(StatusParameter));                                             \
    }                                                                                     \
  } while (FALSE)
