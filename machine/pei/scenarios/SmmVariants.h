// The SMM platform on real SMRAM as the resume, S3 cycle and Linux runs share
// it: every MM access loop runs over the platform's regions (pc: the ASEG
// part; q35: it and TSEG) and ends at the first index past them.
#pragma once
#include "machine/pei/platform/SmmPlatform.h"

inline constexpr CHAR8 PcCalls[] = "Open 0, Open 1!, Close 0, Close 1!, Lock 0, Lock 1!";
inline constexpr CHAR8 Q35Calls[] = "Open 0, Open 1, Open 2!, Close 0, Close 1, Close 2!, Lock 0, Lock 1, Lock 2!";

// SMRAM opened, closed and locked as it should be, SMM's S3 code in the given form.
constexpr SmmVariant RealSmramVariant(SmmS3Form Form) {
  return {.Form = Form,
          .RealSmram = TRUE,
          .OpenFailsAt = 0,
          .CloseFailsAt = SMM_NEVER_FAILS,
          .LockFailsAt = 0,
          .InitDoneStatus = EFI_SUCCESS,
          .ExpectedCallsPc = PcCalls,
          .ExpectedCallsQ35 = Q35Calls};
}

inline constexpr SmmVariant Smm32 = RealSmramVariant(SmmS3Form32);
// The SMMS3_64 stand-in: Wakeup switches to long mode and back (qemu-system-x86_64).
inline constexpr SmmVariant Smm64 = RealSmramVariant(SmmS3Form64);
