// The local APIC: IA32_APIC_BASE, the xAPIC register page, the x2APIC MSRs,
// and the fields of the interrupt command register (ICR) both modes share.
#pragma once

#define MSR_IA32_APIC_BASE 0x1Bu
#define   APIC_BASE_BSP (1u << 8)                 // the boot processor
#define   APIC_BASE_EXTD (1u << 10)               // x2APIC mode
#define   APIC_BASE_EN (1u << 11)                 // APIC enabled
#define   APIC_BASE_ADDRESS_MASK 0xFFFFF000u      // the register page, low 32 bits
#define DEFAULT_LOCAL_APIC_BASE 0xFEE00000u       // the page after reset; processors without the MSR

// xAPIC register page, offsets from the base.
#define XAPIC_ID_OFFSET 0x20
#define   XAPIC_ID_SHIFT 24                       // the ID in bits 24-31
#define XAPIC_ICR_LOW_OFFSET 0x300                // the write sends the IPI
#define XAPIC_ICR_HIGH_OFFSET 0x310
#define   XAPIC_ICR_DESTINATION_SHIFT 24          // destination in bits 24-31

// x2APIC MSRs.
#define MSR_X2APIC_ID 0x802u                      // the 32-bit ID
#define MSR_X2APIC_ICR 0x830u                     // ICR low word, destination ID in bits 32-63

// ICR low word.
#define   ICR_VECTOR_MASK 0xFFu
#define   ICR_DELIVERY_MODE(Mode) ((Mode) << 8)   // bits 8-10
#define     ICR_DELIVERY_MODE_SMI 2u
#define   ICR_DELIVERY_STATUS (1u << 12)          // xAPIC: a send is pending
#define   ICR_LEVEL_ASSERT (1u << 14)
#define   ICR_TRIGGER_LEVEL (1u << 15)            // clear: edge
#define   ICR_DESTINATION_SHORTHAND(Shorthand) ((Shorthand) << 18)  // bits 18-19
#define     ICR_SHORTHAND_NONE 0u
#define     ICR_SHORTHAND_SELF 1u
#define     ICR_SHORTHAND_ALL_INCLUDING_SELF 2u
#define     ICR_SHORTHAND_ALL_EXCLUDING_SELF 3u
