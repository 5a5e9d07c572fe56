// QEMU's debug devices on the ISA bus: the debug console (isa-debugcon) and
// the exit device (isa-debug-exit).
#pragma once

#define DEBUG_CONSOLE_PORT 0x402            // one byte of text per write
#define   DEBUG_CONSOLE_PRESENT_VALUE 0xE9  // what a read returns where the console is
#define DEBUG_EXIT_PORT 0xF4                // 32-bit write of Value: QEMU exits
#define   DEBUG_EXIT_STATUS(Value) (((Value) << 1) | 1)  // with this status
