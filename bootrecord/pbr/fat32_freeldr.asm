; FAT32 boot record in the ReactOS FreeLoader manner: sector 0 loads sector 14 and goes on there;
; sector 14 loads FREELDR.SYS from the root folder. Takes the drive number from the BIOS (DL)
; into 0x40 and adds the hidden sectors at 0x1C.
%include "boot.inc"
%include "fat32.inc"

        db 0xEB, 0x58, 0x90, 'MSWIN4.1'
        pad_to 0x52
        db 'FAT32   '
start:
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 0x7BFC          ; [bp-4]: first data sector
        mov bp, 0x7C00
        sti
        cld
        mov [bp+BPB_DRIVE32], dl
        FAT32_DATA_START
        mov eax, 14
        mov cx, 1
        mov bx, 0x7C00 + 14 * 0x200
        call read
        jmp stage2

disk_error:
        mov si, msg_disk
        jmp fail
fs_error:
        mov si, msg_fs
fail:
        call print
        mov si, msg_press
        call print
        xor ax, ax
        int 0x16                ; wait for a key, then let the BIOS try the next device
        int 0x19
        READ_ROUTINE BPB_DRIVE32
        PRINT_ROUTINE
        pad_to 0x1B8
msg_disk:
        db 'Disk error', 13, 10, 0
msg_fs:
        db 'File system error', 13, 10, 0
msg_press:
        db 'Press any key to restart', 13, 10, 0
        pad_to 0x1FE
        db 0x55, 0xAA

        FSINFO

; Sector 14, at 0x9800.
        pad_to 0x1C00
stage2:
        mov eax, [word bp+BPB_ROOTCLUS]
        cmp eax, 0x0FFFFFF8
        jae fs_error
        push eax
        mov si, msg_loading
        call print
        pop eax
        FAT32_LOAD freeldr_sys, BPB_DRIVE32
not_found:
        mov si, msg_not_found
        jmp fail
        FAT32_CLUSTER_LBA
        FAT32_NEXT fs_error
        pad_to 0x1D8B
msg_not_found:
        db 'freeldr.sys not found', 13, 10, 0
freeldr_sys:
        db 'FREELDR SYS'
msg_loading:
        db 'Loading FreeLoader...', 13, 10, 0
        pad_to 0x1DFE
        db 0x55, 0xAA
