// The scenarios the test bed runs, one per QEMU run, chosen on its command line.
#pragma once
#include "machine/pei/core/Multiboot.h"

typedef void (*ScenarioFunction)(const MultibootInfo *Info);

struct Scenario {
  const CHAR8 *Name;
  ScenarioFunction Run;
};

void RunNormalBoot(const MultibootInfo *Info);
void RunChipsetSetup(const MultibootInfo *Info);
void RunResume32(const MultibootInfo *Info);
void RunResume16(const MultibootInfo *Info);
void RunResumeScriptError(const MultibootInfo *Info);
void RunResumeBadFacs(const MultibootInfo *Info);
void RunResumeSmmNeither(const MultibootInfo *Info);
void RunResumeSmm32(const MultibootInfo *Info);
void RunResumeSmm64(const MultibootInfo *Info);
void RunResumeBench(const MultibootInfo *Info);
void RunResumeWake64(const MultibootInfo *Info);
// s3-32 with the executor pointer's lock box record damaged: Wakeup halts.
void RunResumeLockBoxDamaged(const MultibootInfo *Info);
void RunS3Cycle32(const MultibootInfo *Info);
void RunS3Cycle16(const MultibootInfo *Info);
void RunS3CycleSmm32(const MultibootInfo *Info);
void RunS3CycleSmm64(const MultibootInfo *Info);
void RunS3CycleSmmApicId(const MultibootInfo *Info);
void RunS3CycleX2Apic(const MultibootInfo *Info);
void RunS3Soak(const MultibootInfo *Info);
void RunWithoutRouter(const MultibootInfo *Info);
void RunLinux(const MultibootInfo *Info);
void RunLinuxSoak(const MultibootInfo *Info);
void RunLinuxSmm(const MultibootInfo *Info);
// The BIOS alone resuming a minimal OS: the floor of a wake.
void RunMinimalOs(const MultibootInfo *Info);
