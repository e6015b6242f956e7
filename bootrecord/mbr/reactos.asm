; "ReactOS"-type master boot record (267 bytes; the writer leaves 267-439 as they were): moves
; itself to 0000:0600 and starts the first active partition's boot record, read by disk-address
; packet when the BIOS has the call, else by the entry's cylinder/head/sector. Texts: "no active
; partition found" at 63, "read error while reading drive" at 94, "partition signature != 55AA"
; at 130.
%include "mbr.inc"
        org RELOC

        cli
        cld
        xor ax, ax
        mov ss, ax
        mov ds, ax
        mov es, ax
        mov sp, BOOT
        sti
        RELOCATE relocated
relocated:
        mov bp, TABLE
        mov cx, 4
.entry:
        test byte [bp+PE_FLAG], 0x80
        jnz load
        add bp, 16
        loop .entry
        mov si, msg_no_active
        jmp fail

        pad_to 63
msg_no_active:
        db 'no active partition found', 0
        pad_to 94
msg_read:
        db 'read error while reading drive', 0
        pad_to 130
msg_signature:
        db 'partition signature != 55AA', 0
load:
        HAS_PACKETS
        jc .chs
        READ_ENTRY_PACKET
        jnc .read
.chs:
        READ_ENTRY_CHS
.read:
        mov si, msg_read
        jc fail
        mov si, msg_signature
        cmp word [BOOT_MARKER], 0xAA55
        jne fail
        mov si, bp
        jmp 0:BOOT
fail:
        PRINT_AND_STOP
        pad_to 267
