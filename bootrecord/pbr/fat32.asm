; FAT32 boot record: sector 0 loads sectors 1 and 2 (from the backup boot record, field 0x32,
; when the primary copy cannot be read) and goes on in sector 2, which loads IO.SYS from the
; root folder. Reads the drive number at 0x40 and adds the hidden sectors at 0x1C.
%include "boot.inc"
%include "fat32.inc"

        db 0xEB, 0x58, 0x90, 'MSWIN4.1'
        pad_to 0x52
        db 'FAT32   '
start:
        cli
        db 0x33, 0xC9           ; xor cx, cx
        mov ss, cx
        mov sp, 0x7BF8          ; [bp-4]: first data sector, [bp-5]: backup tried
        mov es, cx
        mov ds, cx
        mov bp, 0x7C00
        sti
        cld
        mov [bp-5], cl
        xor eax, eax            ; this boot record's own sector
load_rest:
        inc eax
        mov cx, 2
        mov bx, 0x7E00
        call read
        jmp stage2

disk_error:
        mov sp, 0x7BF8
        cmp byte [bp-5], 0
        jne .fatal
        inc byte [bp-5]
        push word 0
        pop es
        movzx eax, word [bp+BPB_BACKUP]
        jmp load_rest
.fatal:
        mov si, msg_io
        jmp fail
not_found:
        mov si, msg_invalid
fail:
        call print
        mov si, msg_replace
        call print
        xor ax, ax
        int 0x16                ; wait for a key, then let the BIOS try the next device
        int 0x19

        READ_ROUTINE BPB_DRIVE32
        PRINT_ROUTINE

        pad_to 0x182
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
        pad_to 0x1F1
        db 'WINBOOT SYS'
        pad_to 0x1FE
        db 0x55, 0xAA

        FSINFO

; Sector 2, at 0x8000.
stage2:
        cli
        FAT32_DATA_START
        mov byte [bp-5], 1      ; from here on a read error is final
        sti
        mov eax, [bp+BPB_ROOTCLUS]
        FAT32_LOAD io_sys, BPB_DRIVE32
        FAT32_CLUSTER_LBA
        FAT32_NEXT
        pad_to 0x5FE
        db 0x55, 0xAA
