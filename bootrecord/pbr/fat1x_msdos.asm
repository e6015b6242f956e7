; FAT12 boot sector (FAT16 with -DFAT16) in the MS-DOS manner: loads IO.SYS from the root
; folder. Reads the drive number at 0x24, adds the hidden sectors at 0x1C and reads by
; cylinder/head/sector with the geometry the BIOS reports when it has no disk-address-packet call.
%include "boot.inc"
%include "fat1x.inc"

        db 0xEB, 0x3C, 0x90, 'MSWIN4.1'
        pad_to 0x3E
start:
%ifdef FAT16
        cli
%endif
        db 0x33, 0xC9           ; xor cx, cx
        mov ss, cx
        mov sp, 0x7BFC          ; [bp-4]: first data sector
        push ss
        pop es
        push ss
        pop ds
        mov bp, 0x7C00
        sti
        cld
        FAT1X_LOAD io_sys, BPB_DRIVE16

not_found:
        mov si, msg_invalid
        jmp short to_fail
disk_error:
        mov si, msg_io
to_fail:
        jmp fail

        READ_ROUTINE BPB_DRIVE16
%ifdef FAT16
        FAT1X_NEXT 16
%else
        FAT1X_NEXT 12
%endif
        PRINT_ROUTINE

        pad_to 0x183
msg_invalid:
        db 13, 10, 'Invalid system disk', 0xFF
msg_io:
        db 13, 10, 'Disk I/O error', 0xFF
msg_replace:
        db 13, 10, 'Replace the disk, and then press any key', 13, 10, 0
        pad_to 0x1D8
io_sys:
        db 'IO      SYS'
        db 'MSDOS   SYS'
fail:
        call print
        mov si, msg_replace
        call print
        xor ax, ax
        int 0x16                ; wait for a key, then let the BIOS try the next device
        int 0x19
        pad_to 0x1FE
        db 0x55, 0xAA
