// Records that carry the S3 resume from one stage to the next. They cross
// module boundaries, so every layout is packed and pinned here.
#pragma once
#include "wakeup/PackedUint64.h"
#include "efi/Hob.h"
#include "support/Processor.h"

// The 6-byte IDTR/GDTR image: 16-bit limit, then 32-bit base.
typedef IdtrImage IA32_DESCRIPTOR;

#define RECORD_OFFSET(Type, Field) __builtin_offsetof(Type, Field)

// Saved at normal boot, restored in place from its lock box. The saved record
// may be longer; only these fields are read.
struct __attribute__((packed)) ACPI_S3_CONTEXT {
  PACKED_UINT64 AcpiFacsTable;
  PACKED_UINT64 IdtrProfile;
  PACKED_UINT64 S3NvsPageTableAddress;
  PACKED_UINT64 BootScriptStackBase;
  PACKED_UINT64 BootScriptStackSize;
  PACKED_UINT64 S3DebugBufferAddress;
};
static_assert(sizeof(ACPI_S3_CONTEXT) == 48, "AcpiS3Context fields read");
static_assert(RECORD_OFFSET(ACPI_S3_CONTEXT, IdtrProfile) == 8, "IdtrProfile");
static_assert(RECORD_OFFSET(ACPI_S3_CONTEXT, S3NvsPageTableAddress) == 16, "S3NvsPageTableAddress");
static_assert(RECORD_OFFSET(ACPI_S3_CONTEXT, BootScriptStackBase) == 24, "BootScriptStackBase");
static_assert(RECORD_OFFSET(ACPI_S3_CONTEXT, BootScriptStackSize) == 32, "BootScriptStackSize");
static_assert(RECORD_OFFSET(ACPI_S3_CONTEXT, S3DebugBufferAddress) == 40, "S3DebugBufferAddress");

struct __attribute__((packed)) BOOT_SCRIPT_EXECUTOR_VARIABLE {
  PACKED_UINT64 BootScriptExecutorEntrypoint;
};
static_assert(sizeof(BOOT_SCRIPT_EXECUTOR_VARIABLE) == 8, "executor record fields read");

// PI EFI_SMRAM_DESCRIPTOR, at the start of the data of the S3 anchor HOB.
struct EFI_SMRAM_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32, "SMRAM descriptor");
static_assert(RECORD_OFFSET(EFI_SMRAM_DESCRIPTOR, CpuStart) == 8, "CpuStart");

// The S3 anchor HOB: a GUID HOB whose data starts with one SMRAM descriptor.
struct S3_ANCHOR_HOB {
  EFI_HOB_GUID_TYPE Header;
  EFI_SMRAM_DESCRIPTOR SmramDescriptor;
};
static_assert(RECORD_OFFSET(S3_ANCHOR_HOB, SmramDescriptor) == 24, "descriptor at HOB start + 24");
static_assert(RECORD_OFFSET(S3_ANCHOR_HOB, SmramDescriptor.CpuStart) == 32, "CpuStart at HOB + 32");

// Shared with SMM's S3 resume code, in SMRAM. SMM fills the first part at
// normal boot; Wakeup fills the return part (offsets 56 to 89) on every resume.
struct __attribute__((packed)) SMM_S3_RESUME_STATE {
  PACKED_UINT64 Signature;
  PACKED_UINT64 SmmS3ResumeEntryPoint;
  PACKED_UINT64 SmmS3StackBase;
  PACKED_UINT64 SmmS3StackSize;
  PACKED_UINT64 SmmS3Cr0;
  PACKED_UINT64 SmmS3Cr3;
  PACKED_UINT64 SmmS3Cr4;
  UINT16 ReturnCs;
  PACKED_UINT64 ReturnEntryPoint;
  PACKED_UINT64 ReturnContext1;
  PACKED_UINT64 ReturnContext2;
  PACKED_UINT64 ReturnStackPointer;
  PACKED_UINT64 Smst;
};
static_assert(sizeof(SMM_S3_RESUME_STATE) == 98, "SmmS3Record is 98 bytes");
static_assert(RECORD_OFFSET(SMM_S3_RESUME_STATE, SmmS3ResumeEntryPoint) == 8, "Resume Entry Point");
static_assert(RECORD_OFFSET(SMM_S3_RESUME_STATE, SmmS3StackBase) == 16, "Stack Base");
static_assert(RECORD_OFFSET(SMM_S3_RESUME_STATE, SmmS3StackSize) == 24, "Stack Size");
static_assert(RECORD_OFFSET(SMM_S3_RESUME_STATE, SmmS3Cr0) == 32, "CR0");
static_assert(RECORD_OFFSET(SMM_S3_RESUME_STATE, SmmS3Cr3) == 40, "CR3");
static_assert(RECORD_OFFSET(SMM_S3_RESUME_STATE, SmmS3Cr4) == 48, "CR4");
static_assert(RECORD_OFFSET(SMM_S3_RESUME_STATE, ReturnCs) == 56, "Return CS");
static_assert(RECORD_OFFSET(SMM_S3_RESUME_STATE, ReturnEntryPoint) == 58, "Return Entry Point");
static_assert(RECORD_OFFSET(SMM_S3_RESUME_STATE, ReturnContext1) == 66, "Return Context1");
static_assert(RECORD_OFFSET(SMM_S3_RESUME_STATE, ReturnContext2) == 74, "Return Context2");
static_assert(RECORD_OFFSET(SMM_S3_RESUME_STATE, ReturnStackPointer) == 82, "Return Stack Pointer");
static_assert(RECORD_OFFSET(SMM_S3_RESUME_STATE, Smst) == 90, "Smst");

// "SMMS3_32" and "SMMS3_64", compared as two 32-bit halves.
#define SMM_S3_SIGNATURE_LOW 0x534D4D53u
#define SMM_S3_SIGNATURE_32_HIGH 0x32335F33u
#define SMM_S3_SIGNATURE_64_HIGH 0x34365F33u

// Handed to the boot script executor and given back by it.
struct __attribute__((packed)) PEI_S3_RESUME_STATE {
  UINT16 ReturnSelector;
  PACKED_UINT64 ScriptStatus;
  PACKED_UINT64 ResumeEntry;
  PACKED_UINT64 ResumeStack;
  PACKED_UINT64 RealModeTransfer;
  IA32_DESCRIPTOR SavedIdtr;
};
static_assert(sizeof(PEI_S3_RESUME_STATE) == 40, "PeiS3ResumeState is 40 bytes");
static_assert(RECORD_OFFSET(PEI_S3_RESUME_STATE, ScriptStatus) == 2, "ScriptStatus");
static_assert(RECORD_OFFSET(PEI_S3_RESUME_STATE, ResumeEntry) == 10, "ResumeEntry");
static_assert(RECORD_OFFSET(PEI_S3_RESUME_STATE, ResumeStack) == 18, "ResumeStack");
static_assert(RECORD_OFFSET(PEI_S3_RESUME_STATE, RealModeTransfer) == 26, "RealModeTransfer");
static_assert(RECORD_OFFSET(PEI_S3_RESUME_STATE, SavedIdtr) == 34, "SavedIdtr");
