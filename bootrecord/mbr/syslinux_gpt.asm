; Second "Syslinux"-type master boot record, for disks with a GUID partition table (440 bytes).
; It moves itself to 0000:0600, reads the table's header (sector 1, "EFI PART") and its entries
; by disk-address packet, and starts the boot record of the one partition whose "legacy BIOS
; bootable" attribute (bit 2) is set. The boot record gets EAX = "!GPT" (the text stands at
; 309), DL = the BIOS drive number and DS:SI = a hand-over record: a 16-byte partition entry
; (active, type 0xED, the partition's first sector and length), then the length of the table's
; entry (4 bytes) and the entry itself. Texts (each ends in CR LF): "Missing OS" at 182 (no table,
; no bootable partition, or a boot record without its marker), "Multiple active partitions" at
; 197, "Disk error" at 395 (a failed read, or a BIOS without the packet call). Bytes 428-439 are
; zero.
%include "mbr.inc"
        org RELOC

HANDOVER        equ 0x0800          ; hand-over record (20 bytes + the entry)
HEADER          equ 0x0A00          ; the table's header
ENTRIES         equ 0x0C00          ; one sector of entries
drive           equ RELOC + 0x1B8   ; kept in memory only

        db 0x33, 0xC0           ; xor ax, ax
        cli
        mov ds, ax
        mov ss, ax
        mov sp, BOOT
        mov es, ax
        sti
        cld
        RELOCATE relocated
relocated:
        mov [drive], dl
        mov byte [HANDOVER], 0  ; nothing found yet
        mov eax, 1              ; a BIOS without the packet call fails here
        mov bx, HEADER
        call read
        cmp dword [HEADER], 'EFI '
        jne missing
        cmp dword [HEADER+4], 'PART'
        jne missing
        mov eax, [HEADER+72]    ; first sector of the entries
        mov ebp, [HEADER+80]    ; number of entries
        test ebp, ebp
        jz missing
.sector:
        mov bx, ENTRIES
        call read
        mov si, bx
.entry:
        test byte [si+48], 4    ; legacy BIOS bootable
        jz .next
        cmp byte [HANDOVER], 0
        jne multiple
        call take
.next:
        dec ebp
        jz found
        add si, [HEADER+84]     ; entry size
        cmp si, ENTRIES + 512
        jb .entry
        inc eax
        jmp .sector

; read: sector EAX to ES:BX by packet; a failure goes to disk_error. Keeps every register.
read:
        pushad
        push dword 0
        push eax
        push es
        push bx
        push byte 1
        push byte 16
        mov si, sp
        mov dl, [drive]
        mov ah, 0x42
        int 0x13
        jc disk_error
        add sp, 16
        popad
        ret

        pad_to 182
msg_missing:
        db 'Missing OS', 13, 10
disk_error:
        jmp short disk_error_far
        pad_to 197
msg_multiple:
        db 'Multiple active partitions', 13, 10
disk_error_far:
        mov si, msg_disk
        jmp fail
multiple:
        mov si, msg_multiple
        jmp fail
missing:
        mov si, msg_missing
; Writes the text at SI up to its line feed, then stops.
fail:
        lodsb
        push ax
        mov ah, 0x0E
        mov bx, 7
        int 0x10
        pop ax
        cmp al, 10
        jne fail
        jmp $

found:
        cmp byte [HANDOVER], 0
        je missing
        mov eax, [HANDOVER+8]
        mov bx, BOOT
        call read
        cmp word [BOOT_MARKER], 0xAA55
        jne missing
        mov si, HANDOVER
        mov dl, [drive]
        nop_to 307
        mov eax, '!GPT'
        jmp 0:BOOT

; take: fills the hand-over record from the entry at SI.
take:
        pushad
        mov di, HANDOVER
        mov eax, 0xFFFFFF80     ; active, no cylinder/head/sector
        stosd
        mov eax, 0xFFFFFFED     ; type 0xED
        stosd
        mov eax, [si+32]        ; first sector
        stosd
        neg eax
        add eax, [si+40]        ; last sector - first sector + 1
        inc eax
        stosd
        mov ecx, [HEADER+84]
        mov eax, ecx
        stosd
        cmp cx, 128             ; at most 128 bytes of the entry are handed over
        jbe .copy
        mov cx, 128
.copy:
        rep movsb
        popad
        ret

        pad_to 395
msg_disk:
        db 'Disk error', 13, 10
        pad_to 440
