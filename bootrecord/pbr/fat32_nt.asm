; FAT32 boot record that loads NTLDR, or BOOTMGR when assembled with -DBOOTMGR (which also
; carries our boot-code mark, see boot.inc). Sector 0 loads
; sector 12 and goes on there; sector 12 loads the file from the root folder. Takes the drive
; number from the BIOS (DL) into 0x40 and adds the hidden sectors at 0x1C. The BOOTMGR code
; asks the BIOS for the disk-address-packet call first and reads by cylinder/head/sector when
; it is missing; the NTLDR code tries the packet call on every read.
%include "boot.inc"
%include "fat32.inc"

%ifdef BOOTMGR
%define NAME_AT 0x169
%define MISSING 'BOOTMGR is missing'
%else
%define NAME_AT 0x170
%define MISSING 'NTLDR is missing'
%endif

        db 0xEB, 0x58, 0x90, 'MSWIN4.1'
        pad_to 0x52
        db 'FAT32   '
start:
        db 0x33, 0xC9           ; xor cx, cx
        mov ss, cx
        mov sp, 0x7BF4          ; [bp-4]: first data sector, [bp-9]: no packet call
        mov es, cx
        mov ds, cx
        mov bp, 0x7C00
        sti
        mov [bp+BPB_DRIVE32], dl
        mov [bp-9], cl
        expect_at 0x6F
%ifdef BOOTMGR
        mov ah, 0x41
        mov bx, 0x55AA
        int 0x13
        jc .no_packets
        cmp bx, 0xAA55
        jne .no_packets
        test cl, 1
        jnz .packets
.no_packets:
        inc byte [bp-9]
.packets:
%endif
        cld
        mov eax, 12
        mov cx, 1
        mov bx, 0x7C00 + 12 * 0x200
        call read
        jmp stage2

        READ_ROUTINE BPB_DRIVE32, -9
        PRINT_ROUTINE
not_found:
        mov si, msg_missing
        jmp fail
disk_error:
        mov si, msg_disk
fail:
        call print
        mov si, msg_press
        call print
        xor ax, ax
        int 0x16                ; wait for a key, then let the BIOS try the next device
        int 0x19

        pad_to NAME_AT
loader_name:
%ifdef BOOTMGR
        db 'BOOTMGR    '
%else
        db 'NTLDR      '
%endif
        pad_to 0x1AC
msg_missing:
        db 13, 10, MISSING, 0xFF
msg_disk:
        db 13, 10, 'Disk error', 0xFF
msg_press:
        db 13, 10, 'Press any key to restart', 13, 10, 0
%ifdef BOOTMGR
        OUR_BOOT_MARK
%endif
        pad_to 0x1FE
        db 0x55, 0xAA

        FSINFO

; Sector 12, at 0x9400.
        pad_to 0x1800
stage2:
        FAT32_DATA_START
        mov eax, [bp+BPB_ROOTCLUS]
        FAT32_LOAD loader_name, BPB_DRIVE32

        FAT32_CLUSTER_LBA
        FAT32_NEXT
        pad_to 0x19FE
        db 0x55, 0xAA
