// The OS's own memory across a sleep: a region the OS fills before it sleeps
// and checks when it wakes, with bytes that depend on the cycle.
#pragma once
#include "efi/Types.h"

#define OS_MEMORY_BASE 0x01800000u
#define OS_MEMORY_SIZE 0x00010000u

void FillOsMemory(UINT32 Cycle);
// TRUE when the region holds Cycle's pattern; prints the first wrong byte.
BOOLEAN OsMemoryHolds(UINT32 Cycle);
