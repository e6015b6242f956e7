#pragma once
// Access tokens, privileges and the Windows logon's exit request.
//
// The program's token follows machine.ini:
//   [security]
//   Administrator=1   ; the user belongs to the Administrators group (default 1)
//   Elevation=full    ; full (the program runs elevated, as its manifest asks; the default),
//                     ; limited (a filtered administrator token) or default (no split token)
//   DeniedPrivileges=SeShutdownPrivilege,SeDebugPrivilege
//                     ; privileges no token holds (none by default): enabling one succeeds with
//                     ; ERROR_NOT_ALL_ASSIGNED, as for a privilege the account lacks
// A fully elevated token holds every privilege named here and has a linked limited token; a
// limited or standard token holds only the standard user's privileges (SeShutdownPrivilege,
// SeChangeNotifyPrivilege, SeUndockPrivilege, SeIncreaseWorkingSetPrivilege,
// SeTimeZonePrivilege). Privileges start disabled and are enabled per token object.
//
// ExitWindowsEx does not end anything here: it records the request as a line
// "<mode> flags=0x<hex> reason=0x<hex>" (mode logoff, shutdown, reboot, poweroff) in
// exitwindows.log in the machine root, after the same privilege check Windows makes.
#include <string>
#include <vector>

#include "platform/core/WinTypes.h"
#include "platform/process/Security.h"

constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
constexpr DWORD TOKEN_DUPLICATE = 0x0002;
constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
constexpr DWORD TOKEN_QUERY = 0x0008;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_ALL_ACCESS = 0xF01FF;

enum TOKEN_INFORMATION_CLASS {
  TokenUser = 1,
  TokenGroups = 2,
  TokenPrivileges = 3,
  TokenElevationType = 18,
  TokenLinkedToken = 19,
  TokenElevation = 20,
};

enum TOKEN_ELEVATION_TYPE {
  TokenElevationTypeDefault = 1,
  TokenElevationTypeFull = 2,
  TokenElevationTypeLimited = 3,
};

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
struct SID_AND_ATTRIBUTES {
  PSID Sid;
  DWORD Attributes;
};
struct TOKEN_GROUPS {
  DWORD GroupCount;
  SID_AND_ATTRIBUTES Groups[1];
};
struct TOKEN_LINKED_TOKEN {
  HANDLE LinkedToken;
};
struct TOKEN_ELEVATION {
  DWORD TokenIsElevated;
};

constexpr DWORD SE_PRIVILEGE_ENABLED_BY_DEFAULT = 0x1;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;
constexpr DWORD SE_PRIVILEGE_REMOVED = 0x4;
constexpr DWORD SE_GROUP_ENABLED = 0x4;
constexpr DWORD SE_GROUP_USE_FOR_DENY_ONLY = 0x10;

constexpr DWORD ERROR_NO_TOKEN = 1008;
constexpr DWORD ERROR_NO_SUCH_LOGON_SESSION = 1312;
constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;

constexpr UINT EWX_LOGOFF = 0x0;
constexpr UINT EWX_SHUTDOWN = 0x1;
constexpr UINT EWX_REBOOT = 0x2;
constexpr UINT EWX_FORCE = 0x4;
constexpr UINT EWX_POWEROFF = 0x8;
constexpr UINT EWX_FORCEIFHUNG = 0x10;

inline constexpr wchar_t SE_SHUTDOWN_NAME[] = L"SeShutdownPrivilege";
inline constexpr wchar_t SE_DEBUG_NAME[] = L"SeDebugPrivilege";
inline constexpr wchar_t SE_BACKUP_NAME[] = L"SeBackupPrivilege";
inline constexpr wchar_t SE_RESTORE_NAME[] = L"SeRestorePrivilege";

namespace platform {

// The pseudo handles of the calling process and thread.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();

// The current process only (ERROR_ACCESS_DENIED for another). The token is a kernel object
// closed with CloseHandle.
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
// TokenGroups, TokenPrivileges, TokenElevationType, TokenLinkedToken (a new handle) and
// TokenElevation; a short buffer gives ERROR_INSUFFICIENT_BUFFER with the size in *returned.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* buffer, DWORD size, DWORD* returned);
BOOL EqualSid(PSID a, PSID b);
// Privilege names (local system only): ERROR_NO_SUCH_PRIVILEGE for an unknown one.
BOOL LookupPrivilegeValueW(const wchar_t* systemName, const wchar_t* name, LUID* luid);
// Enables or disables privileges of the token (TOKEN_ADJUST_PRIVILEGES needed). Succeeds with
// ERROR_NOT_ALL_ASSIGNED when the token does not hold one of them, as Windows does.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, const TOKEN_PRIVILEGES* state, DWORD bufferLength,
                           TOKEN_PRIVILEGES* previous, DWORD* returnLength);
// Sets (or with a null token removes) the calling thread's token; thread null or the current
// thread's pseudo handle.
BOOL SetThreadToken(HANDLE* thread, HANDLE token);
// The token the calling thread acts with: its own when set, else the process's.
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, HANDLE* token);
// Whether the process runs with administrator rights.
BOOL IsUserAnAdmin();

// Records the request (see above). Shut down, reboot and power off need SeShutdownPrivilege
// enabled on the process token (ERROR_PRIVILEGE_NOT_HELD otherwise).
BOOL ExitWindowsEx(UINT flags, DWORD reason);

namespace token {
// Whether the token the calling thread acts with (its own, else the process's) holds the
// privilege and has it enabled.
bool CallerPrivilegeEnabled(const wchar_t* name);
// The lines recorded by ExitWindowsEx on this machine, oldest first.
std::vector<std::string> ExitRequests();
}  // namespace token

}  // namespace platform
