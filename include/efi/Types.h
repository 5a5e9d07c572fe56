// Base types of the UEFI and PI standards for IA32.
// UINTN and pointers are 32 bits; UINT64 carries 8-byte alignment in both builds
// so structure layouts match the natural alignment the standards require.
#pragma once

typedef unsigned char UINT8;
typedef signed char INT8;
typedef unsigned short UINT16;
typedef short INT16;
typedef unsigned int UINT32;
typedef int INT32;
typedef unsigned long long __attribute__((aligned(8))) UINT64;
typedef long long __attribute__((aligned(8))) INT64;
typedef unsigned int UINTN;
typedef int INTN;
typedef unsigned char BOOLEAN;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef void VOID;

typedef UINTN EFI_STATUS;
typedef UINTN RETURN_STATUS;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef void *EFI_HANDLE;
typedef void *EFI_EVENT;
typedef UINTN EFI_TPL;

// Written without spaces: ASSERT(FALSE) reports the text "((BOOLEAN)(0==1))".
#define TRUE ((BOOLEAN)(1==1))
#define FALSE ((BOOLEAN)(0==1))
// Assertion texts show a null test as "((void *) 0)". In C++ this NULL only
// compares; pass nullptr where a typed null pointer is needed.
#ifdef NULL
#undef NULL
#endif
#define NULL ((void *) 0)

// UEFI IA32 calling convention: C convention, caller pops the arguments.
#define EFIAPI __attribute__((cdecl))

static_assert(sizeof(UINT8) == 1 && sizeof(UINT16) == 2 && sizeof(UINT32) == 4, "fixed widths");
static_assert(sizeof(UINT64) == 8 && alignof(UINT64) == 8, "UINT64 is naturally aligned");
static_assert(sizeof(UINTN) == 4 && sizeof(void *) == 4, "IA32: 32-bit UINTN and pointers");
static_assert(sizeof(CHAR16) == 2, "CHAR16 is 16 bits");

#define EFI_ERROR_BIT 0x80000000u
#define EFI_ERROR(StatusCode) (((INTN)(RETURN_STATUS)(StatusCode)) < 0)
#define RETURN_ERROR(StatusCode) (((INTN)(RETURN_STATUS)(StatusCode)) < 0)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_WARN_BUFFER_TOO_SMALL ((EFI_STATUS)4)
#define EFI_LOAD_ERROR ((EFI_STATUS)0x80000001u)
#define EFI_INVALID_PARAMETER ((EFI_STATUS)0x80000002u)
#define EFI_UNSUPPORTED ((EFI_STATUS)0x80000003u)
#define EFI_BAD_BUFFER_SIZE ((EFI_STATUS)0x80000004u)
#define EFI_BUFFER_TOO_SMALL ((EFI_STATUS)0x80000005u)
#define EFI_NOT_READY ((EFI_STATUS)0x80000006u)
#define EFI_DEVICE_ERROR ((EFI_STATUS)0x80000007u)
#define EFI_WRITE_PROTECTED ((EFI_STATUS)0x80000008u)
#define EFI_OUT_OF_RESOURCES ((EFI_STATUS)0x80000009u)
#define EFI_NOT_FOUND ((EFI_STATUS)0x8000000Eu)
#define EFI_ACCESS_DENIED ((EFI_STATUS)0x8000000Fu)
#define EFI_ALREADY_STARTED ((EFI_STATUS)0x80000014u)
#define EFI_ABORTED ((EFI_STATUS)0x80000015u)
#define EFI_SECURITY_VIOLATION ((EFI_STATUS)0x8000001Au)
#define EFI_NOT_AVAILABLE_YET ((EFI_STATUS)0xA0000002u)

// 8-4-4-4-12 registry form: Data1, Data2, Data3, then the eight bytes of Data4.
struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

// Variadic argument lists: every argument is a 4-byte slot on IA32.
typedef __builtin_va_list VA_LIST;
#define VA_START(Marker, Parameter) __builtin_va_start(Marker, Parameter)
#define VA_END(Marker) __builtin_va_end(Marker)
#define VA_ARG(Marker, TYPE) __builtin_va_arg(Marker, TYPE)
#define VA_COPY(Dest, Start) __builtin_va_copy(Dest, Start)

#define ARRAY_COUNT(Array) (sizeof(Array) / sizeof((Array)[0]))
