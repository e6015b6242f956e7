; FAT16 boot sector in the ReactOS FreeLoader manner: loads FREELDR.SYS from the root folder, or
; BOOTMGR when assembled with -DBOOTMGR (then it also carries our boot-code mark, see boot.inc).
; Reads the drive number at 0x24 and adds the hidden sectors at 0x1C.
%include "boot.inc"
%include "fat1x.inc"

%ifdef BOOTMGR
        db 0xEB, 0x71, 0x90, 'MSWIN4.1'
%else
        db 0xEB, 0x71, 0x90, 'FrLdr1.0'
%endif
        pad_to 0x3E
freeldr_sys:
%ifdef BOOTMGR
        db 'BOOTMGR    '
%else
        db 'FREELDR SYS'
%endif
msg_failed:
        db 'Load failed!', 13, 10, 0
msg_press:
        db 'Press any key to reboot...', 0
        expect_at 0x73
start:
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7BE0          ; [bp-4]: first data sector
        mov es, ax
        mov bp, 0x7C00
        xor cx, cx
        sti
        cld
        FAT1X_LOAD freeldr_sys, BPB_DRIVE16

not_found:
disk_error:
        mov si, msg_failed
        call print
        mov si, msg_press
        call print
        xor ax, ax
        int 0x16                ; wait for a key, then let the BIOS try the next device
        int 0x19
        READ_ROUTINE BPB_DRIVE16
        FAT1X_NEXT 16
        PRINT_ROUTINE
        pad_to 0x1D4
%ifdef BOOTMGR
        OUR_BOOT_MARK
%endif
        pad_to 0x1FE
        db 0x55, 0xAA
