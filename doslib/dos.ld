/* AREAROLL.COM: a .COM of two segments. DOS loads the file at offset 100h of
   the PSP's segment and runs it there: that segment is the code's (CS). The
   data (constants, initialised data, .bss and the stack) gets a 64 KB segment
   of its own, right after the code: its image follows the code in the file,
   on a paragraph, and the start-up points DS = ES = SS at it, so that it lies
   at offset __data_start there. Data offsets start above 0, so that no object
   has the address of a null pointer. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

__segment_top = 0xFFF0;      /* the initial stack pointer, in the data segment */
__stack_reserve = 0x2000;    /* the least stack the program is built with */
__data_start = 0x10;         /* the first data offset */
__com_limit = 0xFF00;        /* DOS loads a .COM of at most 64 KB - 256 bytes */

SECTIONS
{
  . = 0x100;
  .text : {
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
  __file_end = __text_end + (__image_end - __data_start);

  /DISCARD/ : {
    *(.comment) *(.note*) *(.eh_frame*) *(.gcc_except_table*)
    *(.fini_array*) *(.dtors*) *(.debug*)
  }
}

ASSERT(__bss_end + __stack_reserve <= __segment_top,
       "AREAROLL.COM: data and stack do not fit their 64 KB segment")
ASSERT(__file_end <= __com_limit,
       "AREAROLL.COM: code and data do not fit a .COM file")
