// AMD Secure Encrypted Virtualization: the CPUID leaf that reports it and the
// status MSR that says whether it, and SEV-ES, are on.
#pragma once

#define CPUID_MEMORY_ENCRYPTION_INFO 0x8000001Fu
#define   CPUID_MEMORY_ENCRYPTION_EAX_SEV 0x00000002u
#define MSR_SEV_STATUS 0xC0010131u
#define   MSR_SEV_STATUS_SEV_ENABLED 0x1u
#define   MSR_SEV_STATUS_SEV_ES_ENABLED 0x2u
