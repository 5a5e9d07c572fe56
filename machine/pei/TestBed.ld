/* The PEI test bed: a multiboot (v1) kernel loaded at 1 MiB. The real-mode
   part (.low) runs at 0x7000 and travels in the file behind .data; the start
   code copies it down. Everything else stays between 1 MiB and 2 MiB, away
   from the HOB list, the images, the lock box store and the resume records. */
ENTRY(TestBedStart)

SECTIONS
{
  . = 0x100000;
  .multiboot : { KEEP(*(.multiboot)) }
  .text : { *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }

  .low 0x7000 : AT(ALIGN(LOADADDR(.data) + SIZEOF(.data), 16))
  {
    LowStart = .;
    KEEP(*(.lowtext))
    LowEnd = .;
  }
  LowLoad = LOADADDR(.low);

  .bss (ALIGN(LOADADDR(.low) + SIZEOF(.low), 4096)) : AT(ADDR(.bss))
  {
    *(.bss .bss.* COMMON)
  }
  TestBedEnd = .;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
ASSERT(TestBedEnd <= 0x180000, "the test bed must end below 1.5 MiB")
ASSERT(LowEnd <= 0x8000, "the real-mode part must end below 0x8000")
