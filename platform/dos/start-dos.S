// Start-up of one image of AREAROLL.COM, and its interrupt handlers. Real
// mode: the image's code segment holds it from offset 0, and its data segment
// lies right after the code (platform/dos/dos.ld). DOS enters an image at 0
// with DS = ES = the PSP's segment (the MZ header made by tools/dos_image.py),
// and so does DosHandOver, from the image that DOS entered into another. The C++
// code is built with g++ -m16: 32-bit operands and addresses in 16-bit code,
// so its calls push 32-bit return addresses (calll / retl) and the upper half
// of ESP must be zero.

  .code16

  .set PSP_MEMORY_TOP, 0x02      // segment just beyond the program's memory
  .set PSP_TAIL, 0x80            // length byte of the command tail, then the tail
  .set PSP_TAIL_BYTES, 0x80
  .set SEGMENT_PARAGRAPHS, 0x1000
  .set CRITICAL_FAIL, 3          // INT 24h answer: fail the call
  .set DEVICE_ATTRIBUTE, 4       // offset of the attribute word in a device header

  .section .text.start, "ax"
  .globl _start
_start:
  cld
  // The data segment must lie whole inside the memory DOS gave.
  movw %cs, %ax
  addw $__data_paragraph, %ax
  jc .Lno_memory
  movw %ax, %bx
  addw $SEGMENT_PARAGRAPHS, %bx
  jc .Lno_memory
  cmpw PSP_MEMORY_TOP, %bx
  ja .Lno_memory
  movw %ax, %cs:.Ldata_segment

  // The command tail, copied from the PSP while DS still points there; the
  // .bss that it lies in is cleared first.
  movw %ax, %es
  movw $__bss_start, %di
  movw $__bss_end, %cx
  subw %di, %cx
  xorb %al, %al
  rep stosb
  movw $PSP_TAIL, %si
  movw $dos_command_tail, %di
  movw $PSP_TAIL_BYTES, %cx
  rep movsb
  movw %ds, %es:dos_psp_segment

  movw %es, %ax
  movw %ax, %ds
  movw %ax, %ss
  movl $__segment_top, %esp
  xorl %ebp, %ebp

  movw $__init_array_start, %si
.Linit:
  cmpw $__init_array_end, %si
  jae .Linit_done
  calll *(%si)                   // ESI is preserved by the callee
  addw $4, %si
  jmp .Linit
.Linit_done:

  // DosMain(text, length), its arguments in EAX and EDX (-mregparm=3).
  xorl %edx, %edx
  movb dos_command_tail, %dl
  movl $dos_command_tail + 1, %eax
  calll DosMain                  // never returns

.Lno_memory:
  movw %cs, %ax
  movw %ax, %ds
  movb $0x09, %ah
  movw $.Lno_memory_text, %dx
  int $0x21
  movw $0x4CFF, %ax
  int $0x21

.Lno_memory_text:
  .ascii "Not enough memory\r\n$"

  // The data segment, for the interrupt handlers, which find DS as DOS left it.
.Ldata_segment:
  .word 0

  .text
  // Starts image AX of the file afresh, as DOS starts an image: its start-up
  // reads the command tail from the PSP again, and its data segment may
  // cover this image's, which is done with.
  .globl DosHandOver
DosHandOver:
  movw %ax, %bx
  shlw $1, %bx
  movw %cs:dos_images(%bx), %bx
  movw dos_psp_segment, %ax
  movw %ax, %ds
  movw %ax, %es
  addw %bx, %ax
  pushw %ax
  pushw $0
  lretw

  // Each image's code segment, counted in paragraphs from the PSP's, in the
  // order of the file: tools/dos_image.py writes them into the file.
  .globl dos_images, dos_images_end
  .balign 2
dos_images:
  .word 0, 0, 0, 0
dos_images_end:

  .globl DosBreakHandler
DosBreakHandler:
  iret

  .globl DosCriticalHandler
DosCriticalHandler:
  // DS is DOS's here; the record lies in the program's data segment.
  pushw %ds
  pushw %es
  pushw %bx
  movw %cs:.Ldata_segment, %bx
  movw %bx, %es
  movw %di, %bx
  movb %bl, %es:dos_critical_code
  movb %ah, %es:dos_critical_class
  movw %bp, %ds                  // BP:SI = the device header
  movw DEVICE_ATTRIBUTE(%si), %bx
  movw %bx, %es:dos_critical_device
  incw %es:dos_critical_count
  popw %bx
  popw %es
  popw %ds
  movb $CRITICAL_FAIL, %al
  iret

  .bss
  .globl dos_critical_code, dos_critical_class, dos_critical_device, dos_critical_count
  .globl dos_psp_segment, dos_command_tail
  .balign 2
dos_psp_segment: .skip 2
dos_command_tail: .skip 0x80
dos_critical_device: .skip 2
dos_critical_count: .skip 2
dos_critical_code: .skip 1
dos_critical_class: .skip 1

  .section .note.GNU-stack, "", @progbits
