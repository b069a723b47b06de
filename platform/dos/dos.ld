/* AREAROLL.COM: an executable of two segments, in the MZ format under the
   name that DOS sysops know it by (DOS goes by the "MZ" mark, not by the
   name's extension). DOS loads the image behind the 32-byte header at offset
   100h of the PSP's segment, just where it would load a .COM, and starts it
   there: the header's code segment, FFF0h paragraphs from the image, is the
   PSP's, which stays the code's (CS). The data (constants, initialised data,
   .bss and the stack) gets a 64 KB segment of its own, right after the code:
   its image follows the code in the file, on a paragraph, and the start-up
   points DS = ES = SS at it, so that it lies at offset __data_start there.
   Data offsets start above 0, so that no object has the address of a null
   pointer. A plain .COM would have to hold code and data in 64 KB - 256
   bytes; this way each has a segment of its own. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

__segment_top = 0xFFF0;      /* the initial stack pointer, in the data segment */
__stack_reserve = 0x2000;    /* the least stack the program is built with */
__data_start = 0x10;         /* the first data offset */
__code_limit = 0x10000;      /* the code's segment ends here */
__image_start = 0x100;       /* where DOS loads the image, in the PSP's segment */
__header_bytes = 0x20;       /* the MZ header: 2 paragraphs, no relocations */

SECTIONS
{
  /* The MZ header, right in front of the image. Its segments count from the
     image's (the PSP's + 10h); the data's memory ends 64 KB past its start. */
  .header (__image_start - __header_bytes) : AT(__image_start - __header_bytes) {
    SHORT(0x5A4D)                                     /* "MZ" */
    SHORT(__exe_bytes % 512)                          /* bytes in the last page */
    SHORT((__exe_bytes + 511) / 512)                  /* 512-byte pages */
    SHORT(0)                                          /* relocations */
    SHORT(__header_bytes / 16)                        /* header paragraphs */
    SHORT(__min_paragraphs)                           /* memory past the image */
    SHORT(0xFFFF)                                     /* as much as there is, like a .COM */
    SHORT((__data_paragraph - 0x10) & 0xFFFF)         /* SS */
    SHORT(__segment_top)                              /* SP */
    SHORT(0)                                          /* checksum, unused */
    SHORT(__image_start)                              /* IP */
    SHORT(0xFFF0)                                     /* CS: the PSP's */
    SHORT(0x1C)                                       /* where relocations would be */
    SHORT(0)                                          /* overlay */
    . = __header_bytes;
  }

  . = __image_start;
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
  __exe_bytes = __header_bytes + (__file_end - __image_start);
  __min_paragraphs = (__data_paragraph * 16 + 0x10000 - __file_end + 15) / 16;

  /DISCARD/ : {
    *(.comment) *(.note*) *(.eh_frame*) *(.gcc_except_table*)
    *(.fini_array*) *(.dtors*) *(.debug*)
  }
}

ASSERT(__bss_end + __stack_reserve <= __segment_top,
       "AREAROLL.COM: data and stack do not fit their 64 KB segment")
ASSERT(__text_end <= __code_limit,
       "AREAROLL.COM: the code does not fit its 64 KB segment")
