// The CPUID leaves the modules and the test bed read, with their fields.
#pragma once

#define CPUID_SIGNATURE 0x0u                      // EAX: the highest basic leaf
#define CPUID_VERSION_INFO 0x1u
#define   CPUID_FAMILY(Eax) (((Eax) >> 8) & 0xF)  // EAX bits 8-11
#define   CPUID_INITIAL_APIC_ID(Ebx) ((Ebx) >> 24)
#define   CPUID_VERSION_INFO_ECX_X2APIC (1u << 21)
#define   CPUID_VERSION_INFO_ECX_HYPERVISOR 0x80000000u
#define CPUID_EXTENDED_TOPOLOGY 0x0Bu             // sub-leaf 0: EDX the x2APIC ID
#define   CPUID_TOPOLOGY_EBX_PROCESSORS 0xFFFFu   // non-zero: the leaf is implemented
#define CPUID_EXTENDED_FUNCTION 0x80000000u       // EAX: the highest extended leaf
