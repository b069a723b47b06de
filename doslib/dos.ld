/* AREAROLL.COM: a tiny-model .COM. DOS loads the image at offset 100h of one
   64 KB segment, right after the PSP, with CS = DS = ES = SS. Code, data and
   .bss follow each other; the stack takes the top of the segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

__segment_top = 0xFFF0;      /* the initial stack pointer */
__stack_reserve = 0x2000;    /* the least stack the program is built with */

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : ALIGN(4) {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  __image_end = .;

  .bss (NOLOAD) : ALIGN(2) {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(2);
    __bss_end = .;
  }

  /DISCARD/ : {
    *(.comment) *(.note*) *(.eh_frame*) *(.gcc_except_table*)
    *(.fini_array*) *(.dtors*) *(.debug*)
  }
}

ASSERT(__bss_end + __stack_reserve <= __segment_top,
       "AREAROLL.COM: code, data and stack do not fit one 64 KB segment")
