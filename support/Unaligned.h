// Integer types for access at any alignment and through any pointer type: the
// processor allows unaligned loads and stores, and may_alias keeps the
// compiler from assuming that such an access touches no other object.
#pragma once
#include "efi/Types.h"

typedef UINT16 __attribute__((aligned(1), may_alias)) UNALIGNED_UINT16;
typedef UINT32 __attribute__((aligned(1), may_alias)) UNALIGNED_UINT32;
typedef unsigned long long __attribute__((aligned(1), may_alias)) UNALIGNED_UINT64;
