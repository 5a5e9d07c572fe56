// The test bed's GDT and IDT. The IDT is real (every exception reports itself
// and ends the run); the word just below its base is the PEI services slot.
#pragma once
#include "efi/PeiServices.h"
#include "support/Processor.h"

// Selectors, laid out as the resume GDT of the S3 path lays them out.
#define TESTBED_CODE32_SELECTOR 0x10
#define TESTBED_DATA32_SELECTOR 0x18
#define TESTBED_CODE16_SELECTOR 0x28
#define TESTBED_DATA16_SELECTOR 0x30
// Seven descriptors; the real-mode re-entry stub loads the table by its name.
#define TESTBED_GDT_SIZE 56

extern "C" const UINT32 TestBedGdtTable[];

// Loads the GDT, reloads CS and the data segments, loads the IDT.
void LoadDescriptorTables(void);
// Stores the address of the services pointer at IDT base - 4 (0: none).
void SetServicesSlot(const EFI_PEI_SERVICES **PeiServices);
// The IDTR image of the test bed's own IDT.
void TestBedIdtr(IdtrImage *Image);
// The GDTR image of the test bed's own GDT.
void TestBedGdtr(GdtrImage *Image);
