; FAT32 boot sector in the FreeDOS manner: shows "Loading FreeDOS ", loads KERNEL.SYS from the
; root folder, and shows "No KERNEL  SYS" when it cannot. Takes the drive number from the BIOS
; (DL) into 0x40 and adds the hidden sectors at 0x1C. Everything fits in sector 0.
%include "boot.inc"
%include "fat32.inc"

        db 0xEB, 0x58, 0x90, 'MSWIN4.1'
        pad_to 0x52
        db 'FAT32   '
start:
        cld
        cli
        sub ax, ax
        mov ds, ax
        mov bp, 0x7C00
        mov ss, ax
        mov sp, 0x7BFC          ; [bp-4]: first data sector
        mov es, ax
        sti
        mov [bp+BPB_DRIVE32], dl
        mov si, msg_loading
        call print
        FAT32_DATA_START
        mov eax, [bp+BPB_ROOTCLUS]
        FAT32_LOAD kernel_sys, BPB_DRIVE32
        FAT32_CLUSTER_LBA
        FAT32_NEXT
        READ_ROUTINE BPB_DRIVE32
not_found:
disk_error:
        mov si, msg_no
        call print
        xor ax, ax
        int 0x16                ; wait for a key, then let the BIOS try the next device
        int 0x19
        pad_to 0x1C1
msg_loading:
        db 'Loading FreeDOS ', 0
        PRINT_ROUTINE
        pad_to 0x1EE
msg_no:
        db 'No '
kernel_sys:
        db 'KERNEL  SYS', 0
        pad_to 0x1FE
        db 0x55, 0xAA

        FSINFO
        pad_to 0x5FE            ; sector 2 stays empty
        db 0x55, 0xAA
