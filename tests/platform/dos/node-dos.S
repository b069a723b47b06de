// NODE.COM, a node of the BBS for AREAROLL.COM's DOSBox cases: it stays
// resident and writes users' marks into USERMSGS at the two moments of a
// replacement that a node on another machine could meet, deterministically:
// just before DOS renames the old USERMSGS aside (the copy has read every
// record by then, so a mark written here must be carried over), and just
// after TEMPFILE.TMP has taken USERMSGS's name (a mark written here is newer
// than anything in the old file, and must stay). It hooks INT 21h and looks
// only at renames (56h): one whose new name ends in '$' sets the old file
// aside, and one from a name ending in 'P' (TEMPFILE.TMP) to one ending in
// 'S' (USERMSGS) brings the new file in. Each happens once.
//
// The marks are patched into the file by the test: after the text
// "NODEMARK" come two writes for the old file, then two for the new one,
// each a 32-bit offset (0xFFFFFFFF for none) and the 4 bytes written there;
// then a byte: how many times the rename aside is refused first with "access
// denied", as SHARE refuses to rename a file that a node holds open.

  .code16
  .text
  .globl _start
_start:
  jmp install

  .ascii "NODEMARK"
aside_writes:
  .long 0xFFFFFFFF, 0
  .long 0xFFFFFFFF, 0
moved_writes:
  .long 0xFFFFFFFF, 0
  .long 0xFFFFFFFF, 0
refusals:
  .byte 0
old21:
  .word 0, 0
aside_done:
  .byte 0
moved_done:
  .byte 0

handler:
  cmpb $0x56, %ah
  je .Lrename
  ljmp *%cs:old21
.Lrename:
  pusha
  pushw %ds
  pushw %es
  // The last byte of the new name, at ES:DI.
  movw %di, %si
.Lnew_end:
  cmpb $0, %es:(%si)
  je .Lnew_found
  incw %si
  jmp .Lnew_end
.Lnew_found:
  movb %es:-1(%si), %al
  cmpb $'$', %al
  jne .Lnot_aside
  cmpb $0, %cs:aside_done
  jne .Lpass
  cmpb $0, %cs:refusals
  je .Lset_aside
  decb %cs:refusals
  popw %es
  popw %ds
  popa
  movw $5, %ax
  // The caller's flags but for the carry: interrupts on, as they were.
  sti
  stc
  lret $2
.Lset_aside:
  movb $1, %cs:aside_done
  // The old file, about to go aside, is named at DS:DX.
  movw $aside_writes, %bx
  call write_marks
.Lpass:
  popw %es
  popw %ds
  popa
  ljmp *%cs:old21

.Lnot_aside:
  cmpb $'S', %al
  jne .Lpass
  movw %dx, %si
.Lold_end:
  cmpb $0, (%si)
  je .Lold_found
  incw %si
  jmp .Lold_end
.Lold_found:
  cmpb $'P', -1(%si)
  jne .Lpass
  cmpb $0, %cs:moved_done
  jne .Lpass
  movb $1, %cs:moved_done
  popw %es
  popw %ds
  popa
  // DOS renames first; the marks go in once the new file has the name.
  pushf
  lcall *%cs:old21
  jc .Lback
  pusha
  pushw %ds
  pushw %es
  pushw %es
  popw %ds
  movw %di, %dx
  movw $moved_writes, %bx
  call write_marks
  popw %es
  popw %ds
  popa
  clc
.Lback:
  // The flags of the call, not those of the interrupt.
  lret $2

// Opens the file named at DS:DX and makes the two writes of the table at
// CS:BX, where given; the file is then closed.
write_marks:
  movw $0x3D02, %ax
  int $0x21
  jc .Lnot_opened
  movw %ax, %si
  pushw %cs
  popw %ds
  movw $2, %di
.Lnext_write:
  movw (%bx), %dx
  movw 2(%bx), %cx
  cmpw $0xFFFF, %cx
  je .Lskip
  pushw %bx
  movw %si, %bx
  movw $0x4200, %ax
  int $0x21
  popw %bx
  pushw %bx
  leaw 4(%bx), %dx
  movw %si, %bx
  movw $4, %cx
  movb $0x40, %ah
  int $0x21
  popw %bx
.Lskip:
  addw $8, %bx
  decw %di
  jnz .Lnext_write
  movw %si, %bx
  movb $0x3E, %ah
  int $0x21
.Lnot_opened:
  ret
resident_end:

install:
  movw $0x3521, %ax
  int $0x21
  movw %bx, old21
  movw %es, old21 + 2
  movw $0x2521, %ax
  movw $handler, %dx
  int $0x21
  // Stay resident up to resident_end, PSP included, in paragraphs.
  movw $resident_end, %dx
  addw $15, %dx
  shrw $4, %dx
  movw $0x3100, %ax
  int $0x21
