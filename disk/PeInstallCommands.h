#pragma once
// Commands for the install step that runs inside WinPE, where the PE's own Windows folder is
// drive X:. They run the Windows and PE tools as hidden children through a CommandInteractor
// (cmd, dism, wpeutil, bootsect, bcdboot, format.com, diskpart), drive diskpart with scripts
// typed into its input, write the answer file for the first start of the installed Windows, and
// take wide texts for the image-tool runners (ImageToolRunners.h). No workflow of this program
// calls them; they are the operations the PE-side install uses.
//
// Wide texts become narrow in the ANSI code page before a command line is built. A command line
// longer than its tool's buffer (511 bytes for cmd, DISM and format, 259 for the reboot, 387 for
// the boot repair) is refused with ERROR_FILENAME_EXCED_RANGE, never cut: a cut line would run
// another command. Nothing is started then; the code is also the thread's last error.
//
// Every wait for a tool is bounded (PeToolLimits). A tool that outlives its limit is ended (its
// exit code then reads 1, never success) and the operation gives ERROR_TIMEOUT.
#include <string>
#include <vector>

#include "disk/ImageToolRunners.h"
#include "platform/core/WinTypes.h"

namespace RUVUtil {

// Answer-file options (a bit set).
constexpr int kUnattendSpecialize = 0x04;         // the two registry commands of the specialize pass
constexpr int kUnattendShellSetupOobe = 0x08;     // shell setup with the OOBE skips
constexpr int kUnattendChineseLocale = 0x20;      // the international component, Chinese locale
constexpr int kUnattendShellSetup = 0x40;         // shell setup without the OOBE skips
constexpr int kUnattendNoDeviceEncryption = 0x80; // the two device-encryption components
// The Administrator's automatic logon inside the shell-setup component (0x08 or 0x40): written
// only when the caller asks for it with this bit.
constexpr int kUnattendAutoLogon = 0x100;

struct PeToolLimits {
  DWORD toolExitMs = 4 * 60 * 60 * 1000;  // a tool's run (an image apply takes long)
  DWORD diskpartReplyMs = 2 * 60 * 1000;  // one diskpart answer, and its end after "exit"
  DWORD diskpartWriteMs = 30 * 1000;      // one script line taken by diskpart's input
};
// Sets the limits for the calls that follow; returns the ones in force before.
PeToolLimits SetPeToolLimits(const PeToolLimits& limits);

// "X:\Windows\System32\cmd.exe /c <command>"; the tool's exit code.
int RunCmd(const std::wstring& command);
// "X:\Windows\System32\dism.exe <arguments>"; the exit code; `output` receives all the text the
// tool wrote (emptied first).
int RunDism(const std::wstring& arguments, std::string& output);
// "X:\Windows\system32\wpeutil.exe reboot".
int RebootPe();
// "X:\Windows\system32\format.com <L>: /fs:<fs> /a:<unit> /q /y /v:<label>". The letter must be
// A-Z, the file system one of FAT, FAT32, exFAT, NTFS, ReFS, UDF (else ERROR_INVALID_PARAMETER);
// the label at most 32 characters without blanks, control characters or * ? / \ | : < > " + , .
// ; = [ ] (else ERROR_INVALID_NAME), since it travels unquoted. Nothing is started for a refusal.
int FormatVolume(char letter, const std::wstring& fileSystem, int allocationUnit, const std::wstring& label);

// Writes the answer file into a new temporary file ("Tidewell" prefix) and returns its path
// (UTF-8); empty, with nothing written, for an architecture index outside 1-4 ("x86", "amd64",
// "arm", "arm64") or no options (ERROR_INVALID_PARAMETER), and empty when the file could not be
// made or written whole. Lines end in CR LF.
std::string WriteUnattendFile(int architecture, int options);
// The answer file copied to "<L>:\Windows\Panther\unattend.xml" (never over an existing one:
// ERROR_FILE_EXISTS). 0 or a Win32 code.
int CopyUnattendToPanther(char letter, int architecture, int options);

// bootsect, then (mode 0) diskpart's make-active script, then bcdboot for every pair of the
// letters (the system letter appended last). Mode 0 writes MBR boot code and BIOS boot files;
// mode 1 neither. Another mode: ERROR_INVALID_PARAMETER, nothing runs. The tools' exit codes are
// not looked at: 0, or the start error of a tool that could not be started (nothing after it
// runs), or ERROR_TIMEOUT when a tool had to be ended (the steps after it still run).
int RepairBoot(int mode, char systemLetter, std::vector<char> letters);
// diskpart: select the disk and the partition, delete it, create an ESP of 260 MB (FAT32, "ESP")
// and a Windows partition (NTFS, "Windows") with the letter. diskpart's exit code; -1 when it
// cannot start; ERROR_TIMEOUT when it stopped answering and had to be ended.
int RecreateSystemPartitions(int diskNumber, int partitionNumber, char letter);

// The image-tool runners with wide texts (converted to the ANSI code page); their results and
// exceptions pass unchanged.
int DismApplyImageW(const std::wstring& imageFile, int index, const std::wstring& applyDir,
                    const ProgressCallback& progress);
int DismAddPackageW(const std::wstring& imageDir, const std::wstring& packagePath, const ProgressCallback& progress);
int WimlibApplyImageW(const std::wstring& imageFile, int index, const std::wstring& targetDir,
                      const ProgressCallback& progress);

}  // namespace RUVUtil
