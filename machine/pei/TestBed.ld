/* The PEI test bed: a multiboot (v1) kernel loaded at 1 MiB. The real-mode
   part (.low) runs at 0x7000 and travels in the file behind .data; the start
   code copies it down (.smram likewise, to SMRAM). Everything else stays between 1 MiB and 2 MiB, away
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

  /* The SMM S3 stand-ins run in SMRAM (ASEG from 0xB0100, behind SmmS3Record);
     they travel behind .low and are copied up while SMRAM is open. */
  .smram 0xB0100 : AT(ALIGN(LOADADDR(.low) + SIZEOF(.low), 16))
  {
    SmramCodeStart = .;
    KEEP(*(.smram.text))
    SmramCodeEnd = .;
  }
  SmramCodeLoad = LOADADDR(.smram);

  .bss (ALIGN(LOADADDR(.smram) + SIZEOF(.smram), 4096)) : AT(ADDR(.bss))
  {
    *(.bss .bss.* COMMON)
  }
  TestBedEnd = .;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
ASSERT(TestBedEnd <= 0x180000, "the test bed must end below 1.5 MiB")
ASSERT(LowEnd <= 0x8000, "the real-mode part must end below 0x8000")
ASSERT(SmramCodeEnd <= 0xB4000, "the SMM S3 stand-ins must end below their stack at 0xB4000")
