; The Grub4DOS-type master boot record ("Tidewell", 423 bytes): a short jump over a zero data
; area to the code at 0x60, which reads the secondary boot record from the 15 sectors after this
; one to 0000:8000 (by disk-address packet, else by cylinder/head/sector on cylinder 0, head 0)
; and starts it there with DL = the BIOS drive number once its tag "TIDEWELL" (at its byte 2)
; is in place. Without it: "Missing helper.", a key, then the BIOS's next boot device.
%include "mbr.inc"
        org BOOT

SBR             equ 0x8000      ; where the secondary boot record runs
SBR_SECTORS     equ 15          ; sectors 1-15

        db 0xEB, 0x5E, 0x90     ; jmp short start
        pad_to 0x60
start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, BOOT
        mov ds, ax
        mov es, ax
        sti
        cld
        HAS_PACKETS
        jc .chs
        push dword 0            ; disk-address packet
        push dword 1
        push es
        push word SBR
        push byte SBR_SECTORS
        push byte 16
        mov si, sp
        mov ah, 0x42
        int 0x13
        jnc .loaded
.chs:
        mov ax, 0x0200 + SBR_SECTORS
        mov bx, SBR
        mov cx, 2               ; cylinder 0, sector 2
        xor dh, dh
        int 0x13
        jc missing
.loaded:
        cmp dword [SBR+2], 'TIDE'
        jne missing
        cmp dword [SBR+6], 'WELL'
        jne missing
        jmp 0:SBR

missing:
        mov si, msg_missing
.next:
        lodsb
        test al, al
        jz .key
        mov ah, 0x0E
        mov bx, 7
        int 0x10
        jmp .next
.key:
        xor ax, ax
        int 0x16
        int 0x18

        pad_to 402
msg_missing:
        db 13, 10, 'Missing helper.', 0
        pad_to 423
