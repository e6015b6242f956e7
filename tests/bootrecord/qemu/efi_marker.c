/* The test EFI program: writes its marker to the console (which OVMF copies to the serial port)
   and halts. Built with gnu-efi as \EFI\BOOT\BOOTX64.EFI for the UEFI boot tests. */
#include <efi.h>
#include <efilib.h>

EFI_STATUS EFIAPI efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE* system) {
  InitializeLib(image, system);
  uefi_call_wrapper(system->ConOut->OutputString, 2, system->ConOut, L"EFI-BOOT-OK\r\n");
  for (;;) __asm__ volatile("hlt");
  return EFI_SUCCESS;
}
