; Boot sector of a helper disk for the tests: it hides the BIOS's disk-address-packet calls and
; swaps the drive numbers 0x80 and 0x81, then starts sector 0 of the second disk as if it were
; the first. Boot code on the second disk thus has to read by cylinder/head/sector.
bits 16
cpu 386
org 0x7C00

        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7C00
        mov ds, ax
        sti
        cld
        dec word [0x413]                ; 1 KiB less base memory: room for the hook
        mov ax, [0x413]
        shl ax, 6
        mov es, ax
        mov si, hook
        xor di, di
        mov cx, hook_end - hook
        rep movsb
        mov eax, [0x13 * 4]
        mov [es:old_vector - hook], eax
        cli
        mov word [0x13 * 4], 0
        mov [0x13 * 4 + 2], es
        sti
        push es
        push word start_second - hook
        retf

; Runs in the hook's segment.
hook:
        cmp ah, 0x41
        jb .pass
        cmp ah, 0x49
        ja .pass
        mov ah, 1                       ; "invalid function"
        stc
        retf 2
.pass:
        cmp dl, 0x80
        jb .bios
        cmp dl, 0x81
        ja .bios
        xor dl, 1
        cmp ah, 0x08                    ; these answer in DL
        je .bios
        cmp ah, 0x15
        je .bios
        pushf
        call far [cs:old_vector - hook]
        pushf
        xor dl, 1                       ; the caller's number again
        popf
        retf 2                          ; with the BIOS's carry
.bios:
        jmp far [cs:old_vector - hook]

start_second:
        xor ax, ax
        mov es, ax
        mov bx, 0x7C00
        mov ax, 0x0201
        mov cx, 1
        mov dx, 0x0080                  ; the second disk, through the hook
        int 0x13
        jc .stop
        jmp 0:0x7C00
.stop:
        hlt
        jmp .stop
old_vector:
        dd 0
hook_end:
        times 510 - ($ - $$) db 0
        db 0x55, 0xAA
%ifdef IMAGE
        times 63 * 512 - ($ - $$) db 0
%endif
