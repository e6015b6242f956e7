; "vtmbr.dat", the boot data file beside the program (8704 bytes): the UD master boot record
; (ud_mbr.asm, 512 bytes) followed by the secondary boot record (sbr.asm, 8192 bytes). The two
; images are assembled first; the build puts their folder on the include path.
        incbin "vtmbr_mbr.bin"
        incbin "vtmbr_sbr.bin"
%if ($ - $$) != 8704
%error vtmbr.dat must be 8704 bytes
%endif
