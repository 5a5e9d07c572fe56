// The stack the test bed starts on: the PEI stack the modules run on, and the
// one the resume returns to (ResumeStack, Return Stack Pointer, the waking
// vector's temporary stack all lie in it).
#pragma once
#include "efi/Types.h"

#define TESTBED_STACK_SIZE 0x10000

extern "C" UINT8 TestBedStack[TESTBED_STACK_SIZE];

inline BOOLEAN OnPeiStack(UINT64 Address) {
  return Address >= (UINTN)TestBedStack && Address < (UINTN)TestBedStack + TESTBED_STACK_SIZE;
}
