; NTFS boot record (the first 0x1028 bytes of the volume). Sector 0 checks for a TPM BIOS,
; reads the rest of the boot code (through 0x1027) and goes on at 0x256. That part measures
; itself into the TPM when there is one; it cannot read NTFS, so it says that the NTFS boot
; loader is missing and waits for Ctrl+Alt+Del. Takes the drive number from the BIOS (DL) into
; 0x24 and adds the hidden sectors at 0x1C.
%include "boot.inc"

NTFS_DRIVE      equ 0x24    ; byte: BIOS drive number
TPM_FLAG        equ 2       ; [bp+2] (the jump's spare byte): non-zero when the BIOS has TPM services
END_OF_CODE     equ 0x1028

        db 0xEB, 0x52, 0x90, 'NTFS    '
        pad_to 0x54
start:
        cli
        db 0x33, 0xC0           ; xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ds, ax
        mov es, ax
        mov bp, 0x7C00
        sti
        cld
        mov [bp+NTFS_DRIVE], dl
        mov [bp+TPM_FLAG], al
        mov ax, END_OF_CODE - 1 ; every sector up to the end of the boot code
        xor dx, dx
        div word [bp+BPB_BPS]
        inc ax
        xchg ax, cx
        xor eax, eax
        mov bx, 0x7C00
        call read
        mov ax, 0xBB00          ; TPM BIOS status check
        int 0x1A
        test eax, eax
        jnz .no_tpm
        nop_to 0xE0             ; keeps the signature test at its place
        cmp ebx, 'TCPA'
        jne .no_tpm
        inc byte [bp+TPM_FLAG]
.no_tpm:
        jmp stage2

disk_error:
        mov si, msg_read
        call print
        jmp restart

        READ_ROUTINE NTFS_DRIVE
        PRINT_ROUTINE

        pad_to 0x18C
msg_read:
        db 13, 10, 'A disk read error occurred', 0
msg_missing:
        db 13, 10, 'BOOTMGR is missing', 0
msg_compressed:
        db 13, 10, 'BOOTMGR is compressed', 0
msg_restart:
        db 13, 10, 'Press Ctrl+Alt+Del to restart', 13, 10, 0
        expect_at 0x1F8
        db msg_read - 0x7D00, msg_missing - 0x7D00, msg_compressed - 0x7D00, msg_restart - 0x7D00
        dw 0
        db 0x55, 0xAA

; The names an NTFS reader looks up: the loader and the index of file names.
        dw 7
        dw __utf16__('BOOTMGR')
        dw 4
        dw __utf16__('$I30')
        pad_to 0x256
stage2:
        jmp short .code
        nop
        nop
        dw 5
        dw __utf16__('NTLDR')
        pad_to 0x27A
.code:
        cmp byte [bp+TPM_FLAG], 0
        je .measured
        call tpm_measure
.measured:
        mov si, msg_no_loader
        call print
restart:
        mov si, msg_restart
        call print
.halt:
        hlt
        jmp .halt

msg_no_loader:
        db 13, 10, 'NTFS boot loader missing', 0

; Extends PCR 8 with the boot code from 0x200 on, when the TPM BIOS still answers.
        pad_to 0xF4C
tpm_measure:
        mov ax, 0xBB00
        int 0x1A
        test eax, eax
        jnz .done
        nop_to 0xF5B            ; keeps the signature test at its place
        cmp ebx, 'TCPA'
        jne .done
        jmp .extend
        pad_to 0xFD8
.extend:
        mov di, 0x7C00 + 0x200
        mov ecx, END_OF_CODE - 0x200
        mov edx, 8
        xor esi, esi
        mov ax, 0xBB07          ; hash, log and extend
        nop_to 0xFF3
        mov ebx, 'TCPA'
        int 0x1A
.done:
        ret
        pad_to END_OF_CODE
