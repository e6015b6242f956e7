; FAT32 boot sector in the KolibriOS manner: loads MTLD_F32 from the root folder, all within
; sector 0. When the master boot record hands over its active partition entry (DS:SI), the
; entry's start sector replaces the hidden sectors at 0x1C. Takes the drive number from the
; BIOS (DL) into 0x40; reads through the disk-address-packet call only.
%include "boot.inc"
%include "fat32.inc"

        db 0xEB, 0x58, 0x90, 'MSWIN4.1'
        pad_to 0x52
        db 'FAT32   '
start:
        cmp byte [si], 0x80
        jne .no_entry
        mov eax, [si+8]
        mov [cs:0x7C00+BPB_HIDDEN], eax
.no_entry:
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
        mov eax, [bp+BPB_ROOTCLUS]
        FAT32_LOAD mtld_f32, BPB_DRIVE32
        FAT32_CLUSTER_LBA
        FAT32_NEXT bad_cluster
        READ_ROUTINE BPB_DRIVE32, LBA
not_found:
        mov si, msg_not_found
        jmp fail
disk_error:
        mov si, msg_disk
        jmp fail
bad_cluster:
        mov si, msg_bad
fail:
        call print
        xor ax, ax
        int 0x16                ; wait for a key, then let the BIOS try the next device
        int 0x19
        PRINT_ROUTINE
        pad_to 0x1BA
msg_not_found:
        db 'Cannot find file '
mtld_f32:
        db 'MTLD_F32   ', 13, 10, 0
msg_disk:
        db 'Disk read error', 13, 10, 0
msg_bad:
        db 'Bad cluster', 13, 10, 0
        pad_to 0x1FE
        db 0x55, 0xAA
