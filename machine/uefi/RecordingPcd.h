// Test-only PCD helper image: a PcdDatabaseProtocol that stores nothing and prints
// every call on the serial console, for U-Boot, which has no PCD service.
#pragma once
#include "efi/PcdProtocol.h"

extern PCD_DATABASE_PROTOCOL mRecordingPcd;
