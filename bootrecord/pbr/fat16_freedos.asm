; FAT16 boot sector in the FreeDOS manner: shows "FreeDOS", loads KERNEL.SYS from the root
; folder, and shows " err" when it cannot. Reads the drive number at 0x24, adds the hidden
; sectors at 0x1C and reads by cylinder/head/sector with the geometry the BIOS reports when it
; has no disk-address-packet call.
%include "boot.inc"
%include "fat1x.inc"

        db 0xEB, 0x3C, 0x90, 'MSWIN4.1'
        pad_to 0x3E
start:
        cli
        cld
        xor ax, ax
        mov ds, ax
        mov bp, 0x7C00
        mov ss, ax
        mov sp, 0x7BFC          ; [bp-4]: first data sector
        mov es, ax
        xor cx, cx
        sti
        mov si, msg_freedos
        call print
        jmp find
        pad_to 0x7C
msg_freedos:
        db 'FreeDOS', 0
find:
        FAT1X_LOAD kernel_sys, BPB_DRIVE16

not_found:
disk_error:
        mov si, msg_err
        call print
        xor ax, ax
        int 0x16                ; wait for a key, then let the BIOS try the next device
        int 0x19
        PRINT_ROUTINE

        pad_to 0x14B
msg_err:
        db ' err', 0
        READ_ROUTINE BPB_DRIVE16
        FAT1X_NEXT 16
        pad_to 0x1F1
kernel_sys:
        db 'KERNEL  SYS'
        pad_to 0x1FE
        db 0x55, 0xAA
