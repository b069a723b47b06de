// Start-up of AREAROLL.COM and its interrupt handlers. Real mode, tiny model:
// DOS enters at 100h with CS = DS = ES = SS = the PSP's segment. The C++ code
// is built with g++ -m16: 32-bit operands and addresses in 16-bit code, so
// its calls push 32-bit return addresses (calll / retl) and the upper half of
// ESP must be zero.

  .code16

  .set PSP_MEMORY_TOP, 0x02      // segment just beyond the program's memory
  .set PSP_TAIL_LENGTH, 0x80     // length byte of the command tail
  .set PSP_TAIL_TEXT, 0x81       // the tail itself, ended by a CR
  .set SEGMENT_PARAGRAPHS, 0x1000
  .set CRITICAL_FAIL, 3          // INT 24h answer: fail the call
  .set DEVICE_ATTRIBUTE, 4       // offset of the attribute word in a device header

  .section .text.start, "ax"
  .globl _start
_start:
  cld
  // The stack takes the top of the segment: DOS must have given a whole one.
  movw %cs, %ax
  addw $SEGMENT_PARAGRAPHS, %ax
  jc .Lno_memory
  cmpw PSP_MEMORY_TOP, %ax
  ja .Lno_memory
  movl $__segment_top, %esp
  xorl %ebp, %ebp

  movw $__bss_start, %di
  movw $__bss_end, %cx
  subw %di, %cx
  xorb %al, %al
  rep stosb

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
  movb PSP_TAIL_LENGTH, %dl
  movl $PSP_TAIL_TEXT, %eax
  calll DosMain                  // never returns

.Lno_memory:
  movb $0x09, %ah
  movw $.Lno_memory_text, %dx
  int $0x21
  movw $0x4CFF, %ax
  int $0x21

.Lno_memory_text:
  .ascii "Not enough memory\r\n$"

  .text
  .globl DosBreakHandler
DosBreakHandler:
  iret

  .globl DosCriticalHandler
DosCriticalHandler:
  // DS is DOS's here; CS is the program's segment, which holds the record.
  pushw %ds
  pushw %bx
  movw %di, %bx
  movb %bl, %cs:dos_critical_code
  movb %ah, %cs:dos_critical_class
  movw %bp, %ds                  // BP:SI = the device header
  movw DEVICE_ATTRIBUTE(%si), %bx
  movw %bx, %cs:dos_critical_device
  incw %cs:dos_critical_count
  popw %bx
  popw %ds
  movb $CRITICAL_FAIL, %al
  iret

  .bss
  .globl dos_critical_code, dos_critical_class, dos_critical_device, dos_critical_count
  .balign 2
dos_critical_device: .skip 2
dos_critical_count: .skip 2
dos_critical_code: .skip 1
dos_critical_class: .skip 1

  .section .note.GNU-stack, "", @progbits
