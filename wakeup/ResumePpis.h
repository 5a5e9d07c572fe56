// PPIs of the S3 resume (PI Specification): the one this module produces and
// the two SMM-side ones it consumes.
#pragma once
#include "efi/PeiServices.h"

// Declared ahead because the function type takes a pointer to the structure that holds it.
struct EFI_PEI_S3_RESUME2_PPI;
typedef EFI_STATUS(EFIAPI *EFI_PEI_S3_RESUME_RESTORE_CONFIG2)(EFI_PEI_S3_RESUME2_PPI *This);
struct EFI_PEI_S3_RESUME2_PPI {
  EFI_PEI_S3_RESUME_RESTORE_CONFIG2 S3RestoreConfig2;
};
// One function pointer in 4 bytes: this holds only in a 32-bit build.
static_assert(sizeof(EFI_PEI_S3_RESUME2_PPI) == 4, "S3 resume PPI");

struct EFI_PEI_MM_ACCESS_PPI;
// DescriptorIndex picks one region per call; the resume path counts up from 0 until an error comes
// back.
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_OPEN)(EFI_PEI_SERVICES **PeiServices,
                                           EFI_PEI_MM_ACCESS_PPI *This, UINTN DescriptorIndex);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_CLOSE)(EFI_PEI_SERVICES **PeiServices,
                                            EFI_PEI_MM_ACCESS_PPI *This, UINTN DescriptorIndex);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_LOCK)(EFI_PEI_SERVICES **PeiServices,
                                           EFI_PEI_MM_ACCESS_PPI *This, UINTN DescriptorIndex);
typedef EFI_STATUS(EFIAPI *EFI_PEI_MM_CAPABILITIES)(EFI_PEI_SERVICES **PeiServices,
                                                   EFI_PEI_MM_ACCESS_PPI *This, UINTN *MmramMapSize,
                                                   void *MmramMap);
// The order of the members is a binary contract with the module that produces the PPI, so members
// the resume does not call must still keep their places.
struct EFI_PEI_MM_ACCESS_PPI {
  EFI_PEI_MM_OPEN Open;
  EFI_PEI_MM_CLOSE Close;
  EFI_PEI_MM_LOCK Lock;
  EFI_PEI_MM_CAPABILITIES GetCapabilities;
  BOOLEAN LockState;
  BOOLEAN OpenState;
};
static_assert(__builtin_offsetof(EFI_PEI_MM_ACCESS_PPI, Close) == 4, "Close second");
static_assert(__builtin_offsetof(EFI_PEI_MM_ACCESS_PPI, Lock) == 8, "Lock third");
// Four function pointers of 4 bytes each come before it.
static_assert(__builtin_offsetof(EFI_PEI_MM_ACCESS_PPI, LockState) == 16, "LockState");

struct EFI_PEI_SMM_COMMUNICATION_PPI;
// CommSize is passed by pointer because it is both input and output: the buffer's size going in,
// the returned data's size coming out.
typedef EFI_STATUS(EFIAPI *EFI_PEI_SMM_COMMUNICATE)(const EFI_PEI_SMM_COMMUNICATION_PPI *This,
                                                   void *CommBuffer, UINTN *CommSize);
struct EFI_PEI_SMM_COMMUNICATION_PPI {
  EFI_PEI_SMM_COMMUNICATE Communicate;
};

// Message header of a communication, 32-bit form.
struct EFI_SMM_COMMUNICATE_HEADER {
  // Selects the SMM handler that is to receive the message.
  EFI_GUID HeaderGuid;
  // Counts the bytes after the header, so a bare signal has 0 here.
  UINTN MessageLength;
};
// 16 bytes of GUID plus a 4-byte UINTN; an 8-byte UINTN would make it 24.
static_assert(sizeof(EFI_SMM_COMMUNICATE_HEADER) == 20, "communicate header");
static_assert(__builtin_offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16, "MessageLength");
