// Puts the driver's module state back to what a fresh load has, so each test
// or fuzz input starts the driver as the firmware would.
#pragma once

void ResetDriverState();
