// The PEI dispatcher: rounds over the volume's PEIMs in volume order, each
// round starting every PEIM not yet started whose dependency expression holds
// against the PPI database, until a round starts nothing.
#pragma once
#include "machine/pei/core/FvReader.h"

struct DispatchHooks {
  // Either may be null. BeforeStart runs after the image is loaded.
  void (*BeforeStart)(const FvFile &File);
  void (*AfterStart)(const FvFile &File, EFI_STATUS Status);
};

// Dispatches the PEIMs of the volume OpenPeiVolume read; prints each round,
// and at the end each PEIM that never ran and why. Returns how many started.
UINTN DispatchPeims(const DispatchHooks &Hooks);
