; "Rufus"-type master boot record (440 bytes): a four-letter tag, then code that moves itself to
; 0000:0600. When the BIOS knows more than one hard disk it shows "Press any key to boot from
; USB." and waits about five seconds: a key starts this disk, no key lets the BIOS try its next
; boot device (the PC's own disk). With one hard disk it starts this disk at once. Starting the
; disk means the active partition's boot record, read by disk-address packet when the BIOS has
; the call, else by the entry's cylinder/head/sector; when that cannot be done the BIOS tries
; its next boot device.
%include "mbr.inc"
        org RELOC

HARD_DISKS      equ 0x475           ; BIOS data: hard disks found
TICKS           equ 0x46C           ; BIOS data: timer ticks since midnight, 18.2 a second
WAIT_TICKS      equ 91              ; five seconds

        db 'SNDR'               ; tag (as code: push bx / dec si / inc sp / push dx, harmless)
        cld
        xor ax, ax
        cli
        mov ss, ax
        mov sp, BOOT
        mov ds, ax
        mov es, ax
        sti
        RELOCATE relocated
relocated:
        cmp byte [HARD_DISKS], 1
        jbe start_disk
        mov si, msg_prompt
.print:
        lodsb
        test al, al
        jz .wait
        mov ah, 0x0E
        mov bx, 7
        int 0x10
        jmp .print
.wait:
        mov ecx, [TICKS]
.poll:
        hlt                     ; until the next timer tick or key
        mov ah, 0x01            ; a key waiting?
        int 0x16
        jnz .key
        mov eax, [TICKS]
        sub eax, ecx            ; ticks since the prompt (wraps at midnight)
        cmp eax, WAIT_TICKS
        jb .poll
        jmp next_device
.key:
        xor ax, ax              ; take the key
        int 0x16
start_disk:
        FIND_ACTIVE next_device, next_device, next_device
        HAS_PACKETS
        jc .chs
        READ_ENTRY_PACKET
        jnc .read
.chs:
        READ_ENTRY_CHS
        jc next_device
.read:
        cmp word [BOOT_MARKER], 0xAA55
        jne next_device
        mov si, bp
        jmp 0:BOOT
next_device:
        int 0x18
        jmp $

        pad_to 404
msg_prompt:
        db 13, 10, 'Press any key to boot from USB.', 0
        pad_to 440
