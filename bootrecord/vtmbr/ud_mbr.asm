; Master-boot-record image of "vtmbr.dat" (its first 512 bytes), written over a disk's boot code
; when a UD boot area is made. It carries "UD-MBR"; the writer puts the UD area's start sector at
; 0x1B0. It reads the secondary boot record, the 16 sectors 4096 bytes into the UD area (or,
; when 0x1B0 holds 0, the 15 sectors after this one), to 0000:8000 and starts it with DL = the
; BIOS drive number once its tag "TIDEWELL" is in place; without it: "Missing helper.", a key,
; then the BIOS's next boot device. Code and texts end before 0x1B0.
%include "mbr/mbr.inc"
        org BOOT

SBR             equ 0x8000
UD_LBA_AT       equ 0x1B0

        jmp short start
        nop
        db 'UD-MBR', 0
start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, BOOT
        mov ds, ax
        mov es, ax
        sti
        cld
        mov [drive], dl
        call probe
        mov eax, [BOOT+UD_LBA_AT]
        mov cx, 16
        add eax, 4096 / 512
        cmp eax, 4096 / 512
        jne .read
        mov eax, 1                      ; no UD area: the sectors after this one
        dec cx
.read:
        mov bx, SBR
        call read_lba
        jc missing
        cmp dword [SBR+2], 'TIDE'
        jne missing
        cmp dword [SBR+6], 'WELL'
        jne missing
        mov dl, [drive]
        jmp 0:SBR

missing:
        mov si, msg_missing
        call print
        xor ax, ax
        int 0x16
        int 0x18
        jmp $

        PROBE_ROUTINE
        READ_LBA_ROUTINE
        PRINT_ROUTINE

msg_missing:
        db 13, 10, 'Missing helper.', 0
        pad_to UD_LBA_AT
        ; variables live in the memory of the disk-signature area; the image keeps them zero
drive           equ BOOT + 0x1B4
packets         equ BOOT + 0x1B5
spt             equ BOOT + 0x1B6
heads           equ BOOT + 0x1BA
        pad_to 510
        db 0x55, 0xAA
