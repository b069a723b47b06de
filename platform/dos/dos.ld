/* One image of AREAROLL.COM, linked on its own: its code in a segment of its
   own from offset 0, its start-up (_start) first, and its data (constants,
   initialised data, .bss and the stack) in a 64 KB segment of its own right
   after the code. The data's image follows the code on a paragraph, and the
   start-up points DS = ES = SS at it, so that it lies at offset __data_start
   there. Data offsets start above 0, so that no object has the address of a
   null pointer.

   The program's file holds two such images behind one MZ header, which
   tools/dos_image.py writes from the figures below (__text_end, __bss_end,
   __data_paragraph, found in the link map). Neither image holds an address
   of the other: each segment is found at run time from CS. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

__segment_top = 0xFFF0;      /* the initial stack pointer, in the data segment */
__stack_reserve = 0x2000;    /* the least stack the program is built with */
__data_start = 0x10;         /* the first data offset */
__code_limit = 0x10000;      /* the code's segment ends here */

SECTIONS
{
  . = 0;
  .text : AT(0) {
    KEEP(*(.text.start))
    *(.text .text.*)
    . = ALIGN(16);
  }
  __text_end = .;

  /* The data image is loaded right behind the code (load address), and is
     addressed from __data_start in its own segment. */
  .rodata __data_start : AT(__text_end) { *(.rodata .rodata.*) }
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

  /* The data segment's paragraph, counted from the code segment's. */
  __data_paragraph = (__text_end - __data_start) / 16;

  /DISCARD/ : {
    *(.comment) *(.note*) *(.eh_frame*) *(.gcc_except_table*)
    *(.fini_array*) *(.dtors*) *(.debug*)
  }
}

ASSERT(_start == 0, "AREAROLL.COM: an image's start-up must come first in its code")
ASSERT(__bss_end + __stack_reserve <= __segment_top,
       "AREAROLL.COM: data and stack do not fit their 64 KB segment")
ASSERT(__text_end <= __code_limit,
       "AREAROLL.COM: the code does not fit its 64 KB segment")
