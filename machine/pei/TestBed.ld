/* The PEI test bed: a multiboot (v1) kernel loaded at 1 MiB. The start code
   copies the code and data to where they run (0x140000), the real-mode part
   (.low) down to 0x7000 (.smram likewise, to SMRAM); each travels in the file
   behind the one before. Everything stays below 1.5 MiB, away from the HOB
   list, the images, the lock box store and the resume records. */
ENTRY(TestBedStart)

SECTIONS
{
  . = 0x100000;
  .multiboot : { KEEP(*(.multiboot)) KEEP(*(.multiboot.start)) }

  /* The code and data run from a copy at 0x140000 that the start code makes
     once, at the first boot, from where the boot loader put them. QEMU
     writes what it loaded with -kernel again at every reset, a wake's
     included: run there, every wake would throw away the translated code of
     the whole test bed (some 900 blocks under TCG, milliseconds per wake). */
  ImageLoad = ALIGN(4096);
  .text 0x140000 : AT(ImageLoad) { ImageStart = .; *(.text .text.*) }
  .rodata : AT(ImageLoad + (ADDR(.rodata) - ImageStart)) { *(.rodata .rodata.*) }
  .data : AT(ImageLoad + (ADDR(.data) - ImageStart)) { *(.data .data.*) ImageEnd = .; }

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

  /* Behind the running copy: the boot loader puts its modules after the
     highest address the file names, which must not lie below the copy. */
  .bss (ALIGN(ImageEnd, 4096)) : AT(ADDR(.bss))
  {
    *(.bss .bss.* COMMON)
  }
  TestBedEnd = .;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
ASSERT(LOADADDR(.smram) + SIZEOF(.smram) <= ADDR(.text), "the loaded image must end below the running copy")
ASSERT(TestBedEnd <= 0x180000, "the test bed must end below 1.5 MiB")
ASSERT(LowEnd <= 0x8000, "the real-mode part must end below 0x8000")
ASSERT(SmramCodeEnd <= 0xB4000, "the SMM S3 stand-ins must end below their stack at 0xB4000")
