#pragma once
// UINT64 carries 8-byte alignment, which a packed record must not impose on
// its fields (the PE toolchain keeps a typedef's alignment inside packed
// structures). Fields of packed records use this one-byte-aligned form.
typedef unsigned long long __attribute__((aligned(1))) PACKED_UINT64;
static_assert(sizeof(PACKED_UINT64) == 8 && alignof(PACKED_UINT64) == 1, "packed UINT64");
