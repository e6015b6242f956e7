; Our secondary boot record: bytes 512-8703 of "vtmbr.dat". The master boot record loads it to
; 0000:8000 (sectors 1-15 of the disk, or the 16 sectors 8 on from the start of a UD area) and
; starts it with DL = the BIOS drive number once the tag "TIDEWELL" at byte 2 is in place.
;
; It reads sector 0 of the disk itself and starts, in this order:
; 1. on a disk whose master boot record carries "UD-MBR" and the start sector of a UD area at
;    0x1B0: the boot record of the UD area's file system, 0x3000 bytes into the area, when the
;    area's header (signature "VTUD", version 1, size at least 100 MiB, check value) is valid;
; 2. the boot record of the first partition that carries our boot-code mark (layout.inc): the
;    USB disk's PE partition, whose boot record loads BOOTMGR, while the active partition is the
;    data partition (NTFS on a disk for a large image, which has no loader);
; 3. the active partition's boot record;
; 4. with no active partition, the boot record of the first partition that has a type and the
;    boot marker 0x55 0xAA (a disk with one data partition leaves it inactive).
; A boot record is started at 0000:7C00 with DL = the drive and DS:SI = DS:BP = its partition
; entry in a copy of sector 0 at 0000:0600. When nothing can be started it says why, waits for
; a key and lets the BIOS try its next boot device.
%include "mbr/mbr.inc"
        org 0x8000

SECTOR0         equ RELOC               ; sector 0 of the disk, its table at TABLE
HEADER          equ RELOC + 0x200       ; first sector of a UD header
UD_LBA_AT       equ 0x1B0               ; UD start sector in the master boot record
UD_FS_OFFSET    equ 0x3000              ; file system of a UD area, bytes from its start
UD_MIN_SIZE     equ 0x6400000           ; 100 MiB

        jmp short entry
        db 'TIDEWELL'                   ; what the master boot record checks
        pad_to 0x10
entry:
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
        xor eax, eax
        mov bx, SECTOR0
        mov cx, 1
        call read_lba
        mov si, msg_disk
        jc fail
        call ud_area
        call marked
        call active
        call first_bootable
        mov si, msg_none
fail:
        call print
        mov si, msg_key
        call print
        xor ax, ax
        int 0x16                        ; wait for a key
        int 0x18                        ; and let the BIOS try its next boot device
        jmp $

; Starts the UD area's file system when sector 0 points at a valid UD area; returns otherwise.
ud_area:
        mov di, SECTOR0                 ; "UD-MBR" somewhere in the boot code
.find:
        cmp dword [di], 'UD-M'
        jne .on
        cmp word [di+4], 'BR'
        je .tagged
.on:
        inc di
        cmp di, SECTOR0 + UD_LBA_AT - 6
        jbe .find
        ret
.tagged:
        mov eax, [SECTOR0+UD_LBA_AT]
        test eax, eax
        jz .no
        mov bx, HEADER
        mov cx, 1
        call read_lba
        jc .no
        cmp dword [HEADER], 'VTUD'
        jne .no
        cmp dword [HEADER+4], 1
        jne .no
        cmp dword [HEADER+20], 0        ; size, above 4 GiB
        jne .sized
        cmp dword [HEADER+16], UD_MIN_SIZE
        jb .no
.sized:
        xor eax, eax                    ; check value: h = h * 33 + byte over bytes 0-43
        mov si, HEADER
        mov cx, 44
.sum:
        mov edx, eax
        shl eax, 5
        add eax, edx
        movzx edx, byte [si]
        add eax, edx
        inc si
        loop .sum
        cmp eax, [HEADER+44]
        jne .no
        mov eax, [HEADER+40]            ; sector size, 0 meaning 512
        test eax, eax
        jnz .size
        mov ax, 512
.size:
        cmp eax, 512                    ; the BIOS reads 512-byte sectors
        jne .no
        mov eax, [SECTOR0+UD_LBA_AT]
        add eax, UD_FS_OFFSET / 512
        mov bp, TABLE                   ; no entry of its own: the table
        jmp boot_sector
.no:
        ret

; Starts the first partition whose boot record has the boot marker and our boot-code mark;
; returns when there is none.
marked:
        mov bp, TABLE
        mov cx, 4
.entry:
        call entry_record
        jc .next
        mov si, BOOT + OUR_BOOT_MARK_AT
        mov di, our_mark
        push cx
        mov cx, our_mark_end - our_mark
        repe cmpsb
        pop cx
        je start_boot
.next:
        add bp, 16
        loop .entry
        ret

; Starts the active partition; returns when there is none.
active:
        mov bp, TABLE
        mov cx, 4
.entry:
        test byte [bp+PE_FLAG], 0x80
        jnz .found
        add bp, 16
        loop .entry
        ret
.found:
        mov eax, [bp+PE_LBA]
        jmp boot_sector

; Starts the first partition that has a type and a boot record with the boot marker; returns
; when there is none.
first_bootable:
        mov bp, TABLE
        mov cx, 4
.entry:
        call entry_record
        jnc start_boot
        add bp, 16
        loop .entry
        ret

; Reads the boot record of the partition entry at BP to 0000:7C00. Carry set when the entry has
; no type or is a GPT's protective one, the read fails or the record lacks the boot marker. CX is
; kept.
entry_record:
        mov al, [bp+PE_TYPE]
        test al, al
        jz .none
        cmp al, 0xEE                    ; GPT protective
        je .none
        mov eax, [bp+PE_LBA]
        mov bx, BOOT
        push cx
        mov cx, 1
        call read_lba
        pop cx
        jc .none
        cmp word [BOOT_MARKER], 0xAA55
        jne .none
        clc
        ret
.none:
        stc
        ret

; Reads sector EAX to 0000:7C00 and starts it (BP: its entry); stops with a message when the
; read fails or the sector lacks the boot marker.
boot_sector:
        mov bx, BOOT
        mov cx, 1
        call read_lba
        mov si, msg_disk
        jc fail
        mov si, msg_no_record
        cmp word [BOOT_MARKER], 0xAA55
        jne fail
start_boot:
        mov dl, [drive]
        mov si, bp
        jmp 0:BOOT

        PROBE_ROUTINE
        READ_LBA_ROUTINE
        PRINT_ROUTINE

msg_none:
        db 13, 10, 'No bootable partition was found on this disk.', 0
msg_disk:
        db 13, 10, 'A disk read error occurred while starting the partition.', 0
msg_no_record:
        db 13, 10, 'The partition to start holds no boot record.', 0
msg_key:
        db 13, 10, 'Press any key to try the next boot device.', 13, 10, 0

our_mark:       db OUR_BOOT_MARK_TEXT
our_mark_end:
drive:          db 0
packets:        db 0
spt:            dw 0
heads:          dw 0

        pad_to 8192
