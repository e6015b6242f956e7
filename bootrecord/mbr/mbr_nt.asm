; Master boot records of the Windows 2000/XP/2003 kind, of the KolibriOS kind (-DKOLIBRIOS) and of
; the Windows Vista (-DVISTA) and Windows 7 (-DWIN7) kinds (440 bytes). Each moves itself to
; 0000:0600, finds the active partition, reads its boot record to 0000:7C00 and starts it; the
; three texts stand after the code and bytes 437-439 hold their offsets less 256 (with the code
; at 0600 a text is found at 0700 + that byte).
;
; Windows 2000: reads by disk-address packet when the BIOS has the call, else by the entry's
; cylinder/head/sector; no active partition lets the BIOS try its next boot device.
; KolibriOS: the same code around a different middle (bytes 158-294): with no active partition
; it takes the first partition that has a type, and it reads by packet only.
; Vista and Windows 7: as Windows 2000, and when the BIOS has TPM services they measure the
; boot record into PCR 8 before starting it. Windows 7 also resets the disk and tries a failed
; read again, five times in all.
%include "mbr.inc"
        org RELOC

%ifdef WIN7
%define TPM
%define TEXTS 355, 379, 410
%elifdef VISTA
%define TPM
%define TEXTS 354, 378, 409
%else
%define TEXTS 300, 324, 355
%endif

        db 0x33, 0xC0           ; xor ax, ax
        mov ss, ax
        mov sp, BOOT
%ifdef TPM
        mov es, ax
        mov ds, ax
        sti
%else
        sti
        push ax
        pop es
        push ax
        pop ds
%endif
        cld
        RELOCATE relocated
relocated:
        call load
        jc load_error
        cmp word [BOOT_MARKER], 0xAA55
        jne missing
%ifdef TPM
        call measure
%endif
        mov si, bp
        jmp 0:BOOT

no_active:
        int 0x18                ; the BIOS tries its next boot device
invalid:
        mov al, [RELOC+437]
        jmp show
load_error:
        mov al, [RELOC+438]
        jmp show
missing:
        mov al, [RELOC+439]
show:
        mov ah, (RELOC + 0x100) >> 8
        mov si, ax
        PRINT_AND_STOP

%ifdef TPM
; Extends PCR 8 with the boot record at 0000:7C00 when the BIOS answers the TPM status check.
measure:
        pushad
        mov ax, 0xBB00
        int 0x1A
        test eax, eax
        jnz .done
        cmp ebx, 'TCPA'
        jne .done
        mov ax, 0xBB07          ; hash, log and extend
        mov di, BOOT
        mov ecx, 0x200
        mov edx, 8
        xor esi, esi
        int 0x1A
.done:
        popad
        ret
%endif

%ifndef TPM
        pad_to 158              ; the KolibriOS kind differs from here ...
%endif
; load: BP = the partition to start; its boot record read to 0000:7C00, carry set when the
; read failed. A bad table goes to invalid, a table without a partition to start to no_active.
load:
%ifdef WIN7
        push byte 5             ; attempts left
%endif
        mov di, sp
%ifdef KOLIBRIOS
        FIND_ACTIVE invalid, invalid, .first_typed
        jmp .read
.first_typed:
        mov bp, TABLE
        mov cl, 4
.typed:
        cmp byte [bp+PE_TYPE], 0
        jne .read
        add bp, 16
        loop .typed
        jmp no_active
.read:
        READ_ENTRY_PACKET
%else
        FIND_ACTIVE invalid, invalid, no_active
.try:
        mov sp, di              ; drops the packet of an earlier attempt
        HAS_PACKETS
        jc .chs
        READ_ENTRY_PACKET
        jmp .read
.chs:
        READ_ENTRY_CHS
.read:
%endif
%ifdef WIN7
        jnc .done
        xor ah, ah              ; reset the disk, then try again
        int 0x13
        dec word [di]
        jnz .try
        stc
.done:
        lea sp, [di+2]          ; keeps the carry
%else
        mov sp, di
%endif
        ret
%ifndef TPM
        pad_to 295              ; ... to here
%endif

%macro TEXT_AT 2
        pad_to %1
        db %2, 0
%endmacro
%macro TEXTS_AT 3
        TEXT_AT %1, 'Invalid partition table'
        TEXT_AT %2, 'Error loading operating system'
        TEXT_AT %3, 'Missing operating system'
        pad_to 437
        db %1 - 256, %2 - 256, %3 - 256
%endmacro
        TEXTS_AT TEXTS
