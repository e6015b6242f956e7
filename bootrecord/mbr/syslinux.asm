; "Syslinux"-type master boot record (440 bytes): moves itself to 0000:0600 and starts the
; active partition's boot record, read by disk-address packet when the BIOS has the call, else by
; the entry's cylinder/head/sector. Texts (each ends in CR LF): "Missing operating system." at 94
; when no partition is active, "Multiple active partitions." at 285, "Operating system load
; error." at 373 when the read fails or the boot record lacks its marker. Bytes 424-439 are zero.
%include "mbr.inc"
        org RELOC

        db 0x33, 0xC0           ; xor ax, ax
        cli
        mov ds, ax
        mov ss, ax
        mov sp, BOOT
        mov es, ax
        sti
        cld
        RELOCATE relocated
relocated:
        mov bx, TABLE           ; BP = the active entry
        xor bp, bp
        mov cx, 4
.entry:
        test byte [bx+PE_FLAG], 0x80
        jz .next
        mov si, msg_multiple
        test bp, bp
        jnz fail
        mov bp, bx
.next:
        add bx, 16
        loop .entry
        mov si, msg_missing
        test bp, bp
        jnz load
; Writes the text at SI up to its line feed, then stops.
fail:
        lodsb
        push ax
        mov ah, 0x0E
        mov bx, 7
        int 0x10
        pop ax
        cmp al, 10
        jne fail
        jmp $

        pad_to 94
msg_missing:
        db 'Missing operating system.', 13, 10
load:
        HAS_PACKETS
        jc .chs
        READ_ENTRY_PACKET
        jnc .read
.chs:
        READ_ENTRY_CHS
.read:
        mov si, msg_load
        jc fail
        cmp word [BOOT_MARKER], 0xAA55
        jne fail
        mov si, bp
        jmp 0:BOOT

        pad_to 285
msg_multiple:
        db 'Multiple active partitions.', 13, 10
        pad_to 373
msg_load:
        db 'Operating system load error.', 13, 10
        pad_to 440
