// The test bed's own view of what the S3 resume reads and hands over: the
// resume PPI, the lock box store, the resume records and the FACS. Written
// from the PI and ACPI standards and the records' published layouts, apart
// from Wakeup's, so a layout that differs between the two shows on the machine.
#pragma once
#include "efi/PeiServices.h"

// 6D582DBC-DB85-4514-8FCC-5ADF6227B147
#define EFI_PEI_S3_RESUME2_PPI_GUID \
  { 0x6D582DBC, 0xDB85, 0x4514, { 0x8F, 0xCC, 0x5A, 0xDF, 0x62, 0x27, 0xB1, 0x47 } }
struct EFI_PEI_S3_RESUME2_PPI;
typedef EFI_STATUS(EFIAPI *EFI_PEI_S3_RESUME_RESTORE_CONFIG2)(EFI_PEI_S3_RESUME2_PPI *This);
struct EFI_PEI_S3_RESUME2_PPI {
  EFI_PEI_S3_RESUME_RESTORE_CONFIG2 S3RestoreConfig2;
};

// Lock box tags.
#define S3_ANCHOR_GUID \
  { 0xAF9FFD67, 0xEC10, 0x488A, { 0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E } }
#define S3_CONTEXT_CONTENT_GUID \
  { 0x0EF98D3A, 0x3E33, 0x497A, { 0xA4, 0x01, 0x77, 0xBE, 0x3E, 0xB7, 0x4F, 0x38 } }
#define EXECUTOR_POINTER_GUID \
  { 0x3079818C, 0x46D4, 0x4A73, { 0xAE, 0xF3, 0xE3, 0xE4, 0x6C, 0xF1, 0xEE, 0xDB } }
#define EXECUTOR_CONTENT_GUID \
  { 0x79CB58C4, 0xAC51, 0x442F, { 0xAF, 0xD7, 0x98, 0xE4, 0x7D, 0x2E, 0x99, 0x08 } }

// PPIs the resume installs as signals.
#define POST_SCRIPT_SIGNAL_GUID \
  { 0x88C9D306, 0x0900, 0x4EB5, { 0x82, 0x60, 0x3E, 0x2D, 0xBE, 0xDA, 0x1F, 0x89 } }
#define EFI_PEI_END_OF_PEI_PHASE_PPI_GUID \
  { 0x605EA650, 0xC65C, 0x42E1, { 0xBA, 0x80, 0x91, 0xA5, 0x2A, 0xB6, 0x18, 0xC6 } }

#define LOCK_BOX_STORE_BASE 0x00806000u
#define LOCK_BOX_STORE_SIZE 0x1000u
#define LOCK_BOX_STORE_SIGNATURE 0x5347424Cu  // "LBGS"
#define LOCK_BOX_RESTORE_IN_PLACE 0x1ull

struct __attribute__((packed)) LockBoxStoreHeader {
  UINT32 Signature;
  UINT8 WriterBookkeeping[8];
};
static_assert(sizeof(LockBoxStoreHeader) == 12, "store header");

struct __attribute__((packed)) LockBoxRecord {
  EFI_GUID Tag;
  UINT64 HomeAddress;
  UINT64 SavedAt;
  UINT32 Length;
  UINT64 Flags;
};
static_assert(sizeof(LockBoxRecord) == 44, "lock box record");
static_assert(__builtin_offsetof(LockBoxRecord, Length) == 32, "Length");

struct __attribute__((packed)) AcpiS3ContextRecord {
  UINT64 AcpiFacsTable;
  UINT64 IdtrProfile;
  UINT64 S3NvsPageTableAddress;
  UINT64 BootScriptStackBase;
  UINT64 BootScriptStackSize;
  UINT64 S3DebugBufferAddress;
};
static_assert(sizeof(AcpiS3ContextRecord) == 48, "AcpiS3Context");

struct __attribute__((packed)) BootScriptExecutorRecord {
  UINT64 BootScriptExecutorEntrypoint;
};

struct __attribute__((packed)) Ia32Descriptor {
  UINT16 Limit;
  UINT32 Base;
};

struct __attribute__((packed)) PeiS3ResumeStateRecord {
  UINT16 ReturnSelector;
  UINT64 ScriptStatus;
  UINT64 ResumeEntry;
  UINT64 ResumeStack;
  UINT64 RealModeTransfer;
  Ia32Descriptor SavedIdtr;
};
static_assert(sizeof(PeiS3ResumeStateRecord) == 40, "PeiS3ResumeState");
static_assert(__builtin_offsetof(PeiS3ResumeStateRecord, RealModeTransfer) == 26, "RealModeTransfer");

// ACPI FACS, the fields the resume reads.
#define FACS_SIGNATURE 0x53434146u  // "FACS"
#define FACS_64BIT_WAKE_SUPPORTED 0x00000002u  // Flags: 64BIT_WAKE_SUPPORTED_F
#define FACS_OSPM_64BIT_WAKE 0x00000001u       // OSPM_Flags: 64BIT_WAKE_F
struct __attribute__((packed)) AcpiFacs {
  UINT32 Signature;
  UINT32 Length;
  UINT32 HardwareSignature;
  UINT32 FirmwareWakingVector;
  UINT32 GlobalLock;
  UINT32 Flags;
  UINT64 XFirmwareWakingVector;
  UINT8 Version;
  UINT8 Reserved[3];
  UINT32 OspmFlags;
  UINT8 Reserved1[24];
};
static_assert(sizeof(AcpiFacs) == 64, "FACS");
static_assert(__builtin_offsetof(AcpiFacs, XFirmwareWakingVector) == 24, "X_Firmware_Waking_Vector");
static_assert(__builtin_offsetof(AcpiFacs, OspmFlags) == 36, "OSPM_Flags");

// The SMM side of the resume: the SMRAM anchor HOB's descriptor, the record
// shared with SMM's S3 code, and the two PPIs the SMM platform provides.
#define SMM_S3_SIGNATURE_32 0x32335F33534D4D53ull  // "SMMS3_32"
#define SMM_S3_SIGNATURE_64 0x34365F33534D4D53ull  // "SMMS3_64"

struct EFI_SMRAM_DESCRIPTOR {
  UINT64 PhysicalStart;
  UINT64 CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32, "SMRAM descriptor");

struct __attribute__((packed)) SmmS3ResumeRecord {
  UINT64 Signature;
  UINT64 SmmS3ResumeEntryPoint;
  UINT64 SmmS3StackBase;
  UINT64 SmmS3StackSize;
  UINT64 SmmS3Cr0;
  UINT64 SmmS3Cr3;
  UINT64 SmmS3Cr4;
  UINT16 ReturnCs;
  UINT64 ReturnEntryPoint;
  UINT64 ReturnContext1;
  UINT64 ReturnContext2;
  UINT64 ReturnStackPointer;
  UINT64 Smst;
};
static_assert(sizeof(SmmS3ResumeRecord) == 98, "SmmS3Record");
static_assert(__builtin_offsetof(SmmS3ResumeRecord, ReturnEntryPoint) == 58, "Return Entry Point");
static_assert(__builtin_offsetof(SmmS3ResumeRecord, ReturnStackPointer) == 82, "Return Stack Pointer");

// 268F33A9-CCCD-48BE-8817-86053AC32ED6
#define EFI_PEI_MM_ACCESS_PPI_GUID \
  { 0x268F33A9, 0xCCCD, 0x48BE, { 0x88, 0x17, 0x86, 0x05, 0x3A, 0xC3, 0x2E, 0xD6 } }
struct EFI_PEI_MM_ACCESS_PPI;
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_ACCESS_REGION)(const EFI_PEI_SERVICES **PeiServices,
                                                    EFI_PEI_MM_ACCESS_PPI *This, UINTN DescriptorIndex);
struct EFI_PEI_MM_ACCESS_PPI {
  EFI_PEI_MM_ACCESS_REGION Open;
  EFI_PEI_MM_ACCESS_REGION Close;
  EFI_PEI_MM_ACCESS_REGION Lock;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};

// AE933E1C-CC47-4E38-8F0E-E2F61D2605DF
#define EFI_PEI_SMM_COMMUNICATION_PPI_GUID \
  { 0xAE933E1C, 0xCC47, 0x4E38, { 0x8F, 0x0E, 0xE2, 0xF6, 0x1D, 0x26, 0x05, 0xDF } }
struct EFI_PEI_SMM_COMMUNICATION_PPI;
typedef EFI_STATUS(EFIAPI *EFI_PEI_SMM_COMMUNICATE)(EFI_PEI_SMM_COMMUNICATION_PPI *This, void *CommBuffer,
                                                   UINTN *CommSize);
struct EFI_PEI_SMM_COMMUNICATION_PPI {
  EFI_PEI_SMM_COMMUNICATE Communicate;
};

struct EFI_SMM_COMMUNICATE_HEADER32 {
  EFI_GUID HeaderGuid;
  UINT32 MessageLength;
};
static_assert(sizeof(EFI_SMM_COMMUNICATE_HEADER32) == 20, "32-bit communicate header");

// The two resume milestones SMM is told about.
#define S3_SMM_INIT_DONE_GUID \
  { 0x8F9D4825, 0x797D, 0x48FC, { 0x84, 0x71, 0x84, 0x50, 0x25, 0x79, 0x2E, 0xF6 } }
#define END_OF_S3_RESUME_GUID \
  { 0x96F5296D, 0x05F7, 0x4F3C, { 0x84, 0x67, 0xE4, 0x56, 0x89, 0x0E, 0x0C, 0xB5 } }
