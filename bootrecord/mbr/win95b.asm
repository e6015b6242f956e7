; "Windows 95B/98/98SE/ME" master boot record: two blocks, 0-217 and 224-439; the writer leaves
; bytes 218-223 of the disk as they were (the image holds zeros there), and the code only uses
; them in memory. It moves itself to 0000:0600, finds the active partition and reads its boot
; record with the routine at 224 (disk-address packet built on the stack from the start sector
; in DX:AX, else the entry's cylinder/head/sector), then starts it. No active partition lets the
; BIOS try its next boot device.
%include "mbr.inc"
        org RELOC

drive           equ RELOC + 218     ; kept in memory only, in the gap between the blocks

        db 0x33, 0xC0           ; xor ax, ax
        mov ss, ax
        mov sp, BOOT
        sti
        push ax
        pop es
        push ax
        pop ds
        cld
        RELOCATE relocated
relocated:
        mov [drive], dl
        FIND_ACTIVE invalid, invalid, no_active
        mov ax, [bp+PE_LBA]
        mov dx, [bp+PE_LBA+2]
        mov bx, BOOT
        call read
        mov si, msg_load
        jc fail
        mov si, msg_missing
        cmp word [BOOT_MARKER], 0xAA55
        jne fail
        mov dl, [drive]
        mov si, bp
        jmp 0:BOOT
no_active:
        int 0x18
invalid:
        mov si, msg_invalid
fail:
        PRINT_AND_STOP
        pad_to 218

        pad_to 224
; read: the sector DX:AX to ES:BX on [drive], for the partition whose entry is at BP; carry set
; on failure. Keeps SI.
read:
        push si
        db 0x33, 0xF6           ; xor si, si
        push si                 ; disk-address packet: sector bits 32-63 ...
        push si
        push dx                 ; ... bits 0-31 ...
        push ax
        push es                 ; ... buffer ...
        push bx
        push byte 1             ; ... one sector, packet size
        push byte 16
        mov si, sp
        mov dl, [drive]
        mov ah, 0x42
        int 0x13
        lea sp, [si+16]         ; keeps the carry
        jnc .done
        mov ax, 0x0201
        mov dh, [bp+PE_CHS]
        mov cx, [bp+PE_CHS+1]
        int 0x13
.done:
        pop si
        ret

        pad_to 324
msg_invalid:
        db 'Invalid partition table', 0
        pad_to 348
msg_load:
        db 'Error loading operating system', 0
        pad_to 379
msg_missing:
        db 'Missing operating system', 0
        pad_to 440
