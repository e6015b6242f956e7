; Test loader: reports "BOOT-OK DL=xx" (xx: the drive number it was started with) on the first
; serial port and ends the emulator through its exit port. Position-independent, so it runs
; wherever it is loaded and started (2000:0000 from a partition boot record, 0000:8000 as the
; sector after a master boot record). With -DTEXT='...' it reports that text instead.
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
        push cs
        pop ds
        call .here
.here:
        pop si
        add si, text - .here
.next:
        lodsb
        test al, al
        jz .drive
        call putc
        jmp .next
.drive:
        mov al, bl
        shr al, 4
        call hex
        mov al, bl
        call hex
        mov al, 13
        call putc
        mov al, 10
        call putc
        mov al, 0
        out EXIT_PORT, al
.stop:
        hlt
        jmp .stop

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
        times 512 - ($ - $$) db 0
