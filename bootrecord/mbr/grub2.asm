; "Grub 2.0"-type master boot record (432 bytes): a short jump over a zero data area to the code
; at 0x65, which reads the next stage, the sector after this one, to 0000:8000 and starts it
; there with DL = the BIOS drive number. It reads by disk-address packet when the BIOS has the
; call, else by cylinder/head/sector with the BIOS geometry. Failures show "GRUB " and then
; "Hard Disk Error" (no geometry), "Geom Error" (unusable geometry) or "Read Error".
%include "mbr.inc"
        org BOOT

STAGE           equ 0x8000

        db 0xEB, 0x63, 0x90     ; jmp short start
        pad_to 0x65
start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, BOOT
        mov ds, ax
        mov es, ax
        sti
        cld
        push dx
        HAS_PACKETS
        jc .chs
        pop dx
        push dword 0            ; disk-address packet: sector 1
        push dword 1
        push es
        push word STAGE
        push byte 1
        push byte 16
        mov si, sp
        mov ah, 0x42
        int 0x13
        jc read_error
        jmp 0:STAGE
.chs:
        pop dx
        push dx
        mov ah, 0x08
        int 0x13
        pop dx
        mov si, msg_hard_disk
        jc error
        xor ax, ax              ; the call may have set ES
        mov es, ax
        and cl, 0x3F
        mov si, msg_geom
        cmp cl, 2               ; sector 2 of track 0
        jb error
        mov ax, 0x0201
        mov bx, STAGE
        mov cx, 2
        xor dh, dh
        int 0x13
        jc read_error
        jmp 0:STAGE

read_error:
        mov si, msg_read
; Shows "GRUB ", the text at SI and " Error", then stops.
error:
        push si
        mov si, msg_grub
        call print
        pop si
        call print
        mov si, msg_error
        call print
        jmp $

        PRINT_ROUTINE

        pad_to 384
msg_grub:
        db 'GRUB ', 0
        expect_at 390
msg_geom:
        db 'Geom', 0
        expect_at 395
msg_hard_disk:
        db 'Hard Disk', 0
        expect_at 405
msg_read:
        db 'Read', 0
        expect_at 410
msg_error:
        db ' Error', 13, 10, 0
        pad_to 432
