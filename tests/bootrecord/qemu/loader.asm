; Test loader: reports "BOOT-OK DL=xx" (xx: the drive number it was started with) on the first
; serial port and ends the emulator through its exit port. Position-independent, so it runs
; wherever it is loaded and started (2000:0000 from a partition boot record, 0000:8000 as the
; sector after a master boot record, 0000:7C00 as a boot sector).
;   -DTEXT='...'    reports that text instead of BOOT-OK
;   -DBOOT_SECTOR   ends in the boot marker 0x55 0xAA, to be started as a boot sector
;   -DFLOPPY        (with -DBOOT_SECTOR) padded to a 1.44 MB floppy disk image
;   -DHANDOVER      as a partition's boot sector behind a GUID-table master boot record: adds
;                   " LBA=xxxxxxxx" (the first sector from the hand-over record at DS:SI) when
;                   EAX holds "!GPT" and DS:SI an active entry of type 0xED, else reports
;                   "HANDOVER-BAD"
bits 16
cpu 386
%ifndef TEXT
%define TEXT 'BOOT-OK'
%endif
COM1            equ 0x3F8
EXIT_PORT       equ 0xF4            ; isa-debug-exit

start:
        cli
        mov bl, dl
%ifdef HANDOVER
        xor ebp, ebp
        cmp eax, '!GPT'
        jne .bad
        cmp byte [si], 0x80
        jne .bad
        cmp byte [si+4], 0xED
        jne .bad
        mov ebp, [si+8]
.bad:
%endif
        push cs
        pop ds
        call .here
.here:
        pop si
        add si, text - .here
%ifdef HANDOVER
        test ebp, ebp
        jnz .next
        add si, bad - text
%endif
.next:
        lodsb
        test al, al
        jz .drive
        call putc
        jmp .next
.drive:
        mov al, bl
        call hex2
%ifdef HANDOVER
        test ebp, ebp
        jz .end
        add si, lba - bad       ; SI stands after the text, at bad
.lba:
        lodsb
        test al, al
        jz .digits
        call putc
        jmp .lba
.digits:
        mov cx, 4
.byte:
        rol ebp, 8
        mov ax, bp
        call hex2
        loop .byte
.end:
%endif
        mov al, 13
        call putc
        mov al, 10
        call putc
        mov al, 0x10            ; the emulator ends with status 0x21
        out EXIT_PORT, al
.stop:
        hlt
        jmp .stop

; Writes AL as two hexadecimal digits.
hex2:
        push ax
        shr al, 4
        call hex
        pop ax
hex:
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe putc
        add al, 'A' - '9' - 1
putc:
        push dx
        push ax
        mov dx, COM1 + 5
.wait:
        in al, dx
        test al, 0x20
        jz .wait
        pop ax
        mov dx, COM1
        out dx, al
        pop dx
        ret

text:
        db TEXT, ' DL=', 0
%ifdef HANDOVER
bad:
        db 'HANDOVER-BAD DL=', 0
lba:
        db ' LBA=', 0
%endif
%ifdef BOOT_SECTOR
        times 510 - ($ - $$) db 0
        db 0x55, 0xAA
%ifdef FLOPPY
        times 1474560 - ($ - $$) db 0
%endif
%else
        times 512 - ($ - $$) db 0
%endif
