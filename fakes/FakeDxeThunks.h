// Internal to the fake DXE platform: each file fills its members of the tables.
#pragma once
#include "efi/SystemTable.h"

namespace fakes {

void FillPoolServices(EFI_BOOT_SERVICES &table);
void FillEventServices(EFI_BOOT_SERVICES &table);
void FillProtocolServices(EFI_BOOT_SERVICES &table);
void FillVariableServices(EFI_RUNTIME_SERVICES &table);

}  // namespace fakes
