// The bootsect stand-in: records its call in "<machine root>/bootsect.log" and answers as
// "bootsect /nt60 <volume> ..." does when the boot code was written. Exit code: [standins]
// bootsect.exit= (0).
#include "standins/tools/RecordCall.h"

int main(int argc, char** argv) {
  const auto args = standin::RecordCall("bootsect", argc, argv);
  const std::string volume = args.size() > 1 ? args[1] : "";
  standin::Print(L"Target volumes will be updated with BOOTMGR compatible bootcode.\r\n\r\n" +
                 platform::codepage::Utf8ToWideBytes(volume) +
                 L"\r\n\r\n    Successfully updated NTFS filesystem bootcode.\r\n\r\n"
                 L"Bootcode was successfully updated on all targeted volumes.\r\n");
  return standin::ExitCodeFor("bootsect");
}
