; Boot code shown when a disk made for UEFI is started in legacy BIOS mode: it prints two
; messages, waits for a key and asks the BIOS to boot from the next device.
; The layout is fixed: a four-letter tag at 0, the code, the first message at 267, the second at
; 343, zeros from 418 to 431 (432 bytes in all).
bits 16
org 0x7C00

start:
        db 'SNDP'               ; tag (as code: push bx / dec si / inc sp / push ax, harmless)
        cld
        xor ax, ax
        cli
        mov ss, ax
        mov sp, 0x7C00
        mov ds, ax
        mov es, ax
        sti
        mov si, msg_error
        call print
        mov si, msg_remove
        call print
        xor ax, ax
        int 0x16                ; wait for a key
        int 0x19                ; boot from the next device
halt:
        hlt
        jmp halt

; Prints the zero-terminated text at DS:SI through the BIOS teletype service.
print:
        lodsb
        test al, al
        jz .done
        mov ah, 0x0E
        mov bx, 0x0007
        int 0x10
        jmp print
.done:
        ret

        times 267 - ($ - $$) db 0
msg_error:
        db 13, 10
        times 13 db ' '
        db 4, "*** ERROR: THIS MEDIA CANNOT BOOT IN LEGACY MODE ***", 7, 13, 10, 0

        times 343 - ($ - $$) db 0
msg_remove:
        db 13, 10, 13, 10
        times 13 db ' '
        db 0o70, "Please remove this media and press any key to reboot", 7, 0

        times 432 - ($ - $$) db 0
