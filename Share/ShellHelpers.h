#pragma once
// Free helpers over the shell, the monitors, the process token and file names. None writes a
// log line. Texts said to be the toolkit's are std::wstring here.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"
#include "platform/window/WindowTypes.h"

// ---- Program folder and working directory -----------------------------------------------
// The program's folder without its final backslash.
std::wstring GetExeDirectory();
void GetExeDirectoryBuf(wchar_t (&buffer)[MAX_PATH]);
BOOL SetCurrentDirToExe();
// "<local application data>\Sandpiper\".
std::wstring GetAppDataFolder();
void SetCurrentDirToAppData();
std::wstring GetLocalAppDataFolder();
std::wstring GetMyVideosFolder();
void GetDesktopFolder(wchar_t (&buffer)[MAX_PATH]);

// ---- Elevation and rights ---------------------------------------------------------------
// Whether the process token lists the Administrators group (whatever its attributes).
bool IsAdminGroupMember();
// Starts the program again with "runas" unless it already has administrator rights; the
// calling process goes on.
bool RelaunchElevated();

// ---- Windows and instances --------------------------------------------------------------
// Takes the mutex "Sandpiper.exe" (kept for the process's life); when another instance holds
// it, raises that instance's "CMainDlg" window of the title.
bool ActivateOtherInstance(const std::wstring& windowTitle);
int ActivateWindow(HWND window);
// Shows or hides the window's task-bar button through the shell's task-bar list; nothing
// happens when that object cannot be made (this machine has no task bar).
void SetTaskbarButton(HWND window, bool show);

// ---- Monitors and scale -----------------------------------------------------------------
std::vector<MONITORINFO> GetMonitorInfos();
int GetMonitorCount();
// Pixels per inch / 96, both axes read once (machine.ini [display] DpiX, DpiY; 96 by default).
double GetDpiScaleX();
double GetDpiScaleY();
// Shrinks a size into 395 x 295 keeping its aspect ratio.
void FitSizeInBox(double& width, double& height);

// ---- Files and resources ----------------------------------------------------------------
bool ExtractResourceToFile(int id, const wchar_t* type, const std::wstring& path);
// Deletes the files (not the folders) of a folder given with its final backslash; true.
bool DeleteFilesInFolder(const std::wstring& folder);
DWORD GetFileSizeLow(const std::wstring& path);
ULONGLONG GetFreeBytesAvailable(const std::wstring& path);
// The text after the last "." (the whole path when there is none).
std::wstring GetExtensionText(const std::wstring& path);
// The text after the last backslash, cut at its last ".".
std::wstring GetFileTitle(const std::wstring& path);
// The text up to and including the last backslash.
std::wstring GetFolderWithSeparator(const std::wstring& path);

// ---- Unique output names ----------------------------------------------------------------
// The first free name of: path, title + suffix, title + suffix + "(0)", "(1)", ... (suffix
// "_convert" when asked), created empty to reserve it; serialised process-wide.
std::wstring MakeUniqueConvertPath(const std::wstring& path, bool addSuffix);
// The same sequence with "_sdAudio", neither locked nor created.
std::wstring MakeUniqueAudioPath(const std::wstring& path, bool addSuffix);

// ---- Time texts -------------------------------------------------------------------------
std::wstring GetUtcDateText();
// The time eight hours ahead of UTC, "YYYY-MM-DD-hh-mm-ss" (the date moves with it).
std::wstring GetUtcPlus8StampText();
// yyMMddHHmmss of the current UTC time.
std::int64_t GetUtcTimeNumber();
std::wstring NextSequenceText();

// ---- Text -------------------------------------------------------------------------------
void StringReplaceAll(std::string& text, const std::string& what, const std::string& with);
void AsciiToLowerInPlace(std::wstring& text);
bool StripQuotes(std::wstring& text);
std::string WideToOemA(const std::wstring& text);
std::string WideToUtf8A(const std::wstring& text);
std::wstring Utf8ToWideS(const std::string& text);

// ---- Network ----------------------------------------------------------------------------
bool IsNetworkListConnected();
