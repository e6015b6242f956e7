; "DOS/NT/95A" master boot record (440 bytes): moves itself to 0000:0600, finds the active
; partition, reads its boot record by disk-address packet (or by the entry's cylinder/head/sector
; when the BIOS lacks the packet call) and starts it. Texts at 139, 163 and 194; the rest of the
; block from 218 on is zero. No active partition: the BIOS tries its next boot device.
%include "mbr.inc"
        org RELOC

        cli
        db 0x33, 0xC0           ; xor ax, ax
        mov ss, ax
        mov sp, BOOT
        mov ds, ax
        mov es, ax
        cld
        mov si, BOOT
        mov di, RELOC
        mov cx, 0x100
        expect_at 22
        rep movsw
        jmp 0:relocated
relocated:
        sti
        FIND_ACTIVE invalid, invalid, no_active
        READ_ENTRY
        mov si, msg_load
        jc fail
        mov si, msg_missing
        cmp word [BOOT_MARKER], 0xAA55
        jne fail
        mov si, bp
        jmp 0:BOOT
no_active:
        int 0x18
invalid:
        mov si, msg_invalid
fail:
        PRINT_AND_STOP

        pad_to 139
msg_invalid:
        db 'Invalid partition table', 0
        expect_at 163
msg_load:
        db 'Error loading operating system', 0
        expect_at 194
msg_missing:
        db 'Missing operating system', 0
        pad_to 440
