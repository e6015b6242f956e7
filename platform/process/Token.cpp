/*
 * Emulates access tokens from machine.ini's [security] settings. processToken builds the process's
 * TokenState (elevation, administrator flag, held privileges and a linked twin), caches it under
 * gLock and builds it again whenever those settings change. OpenProcessToken and OpenThreadToken
 * wrap a shared state in a TokenObject handle that carries the access asked for, so a privilege
 * change made through one handle shows through every handle to that state. A thread's own token is
 * a thread_local state set by SetThreadToken. ExitWindowsEx and ExitRequests share exitwindows.log
 * in the machine root.
 */
#include "platform/process/Token.h"

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Machine.h"
#include "platform/fs/PathMap.h"

namespace platform {

namespace {

// This order fixes every LUID: index i is LUID i + kFirstLuid. Inserting or moving a name shifts
// every LUID after it; SeShutdownPrivilege, at index 17, is LUID 19.
const wchar_t* const kPrivileges[] = {
    L"SeCreateTokenPrivilege",  L"SeAssignPrimaryTokenPrivilege", L"SeLockMemoryPrivilege",
    L"SeIncreaseQuotaPrivilege", L"SeMachineAccountPrivilege",    L"SeTcbPrivilege",
    L"SeSecurityPrivilege",     L"SeTakeOwnershipPrivilege",      L"SeLoadDriverPrivilege",
    L"SeSystemProfilePrivilege", L"SeSystemtimePrivilege",        L"SeProfileSingleProcessPrivilege",
    L"SeIncreaseBasePriorityPrivilege", L"SeCreatePagefilePrivilege", L"SeCreatePermanentPrivilege",
    L"SeBackupPrivilege",       L"SeRestorePrivilege",            L"SeShutdownPrivilege",
    L"SeDebugPrivilege",        L"SeAuditPrivilege",              L"SeSystemEnvironmentPrivilege",
    L"SeChangeNotifyPrivilege", L"SeRemoteShutdownPrivilege",     L"SeUndockPrivilege",
    L"SeSyncAgentPrivilege",    L"SeEnableDelegationPrivilege",   L"SeManageVolumePrivilege",
    L"SeImpersonatePrivilege",  L"SeCreateGlobalPrivilege",       L"SeTrustedCredManAccessPrivilege",
    L"SeRelabelPrivilege",      L"SeIncreaseWorkingSetPrivilege", L"SeTimeZonePrivilege",
    L"SeCreateSymbolicLinkPrivilege", L"SeDelegateSessionUserImpersonatePrivilege",
};
constexpr DWORD kFirstLuid = 2;  // privilege LUIDs count from 2, as on Windows
constexpr std::size_t kPrivilegeCount = sizeof(kPrivileges) / sizeof(kPrivileges[0]);
// Each of these names must appear in kPrivileges, because makeToken stores them under luidIndex of
// the name.
const wchar_t* const kStandardUser[] = {L"SeShutdownPrivilege", L"SeChangeNotifyPrivilege", L"SeUndockPrivilege",
                                        L"SeIncreaseWorkingSetPrivilege", L"SeTimeZonePrivilege"};

// These are the pseudo handle values -1 and -2. OpenProcessToken and OpenThreadToken compare
// against them by identity.
HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

// The search is linear and ignores case. It returns -1 for an unknown name, and since -1 is never
// a key of privileges, a lookup with it finds nothing.
int luidIndex(const wchar_t* name) {
  for (std::size_t i = 0; i < kPrivilegeCount; ++i)
    if (fs::EqualNoCase(kPrivileges[i], name)) return static_cast<int>(i);
  return -1;
}

// One token's state, shared by every handle to it.
struct TokenState {
  TOKEN_ELEVATION_TYPE elevation = TokenElevationTypeDefault;
  bool administrator = false;
  // A privilege missing from the map is not held. After makeToken, only the SE_PRIVILEGE_ENABLED
  // bit changes, and entries can be erased.
  std::map<int, DWORD> privileges;  // index -> attributes (held ones only)
  // linked owns the twin; linkedBack is weak so that a full token and its limited twin do not keep
  // each other alive through a shared_ptr cycle.
  std::shared_ptr<TokenState> linked;
  std::weak_ptr<TokenState> linkedBack;  // the elevated token of its own limited twin
};

class TokenObject : public KernelObject {
 public:
  TokenObject(std::shared_ptr<TokenState> tokenState, DWORD grantedAccess)
      : state(std::move(tokenState)), access(grantedAccess) {}
  std::shared_ptr<TokenState> state;
  // This is the mask asked for when the handle was opened. GetTokenInformation checks it for
  // TOKEN_QUERY and AdjustTokenPrivileges for TOKEN_ADJUST_PRIVILEGES.
  DWORD access;
};

// Guards gProcessToken and the reads and writes of privileges maps done under it.
std::mutex gLock;
std::shared_ptr<TokenState> gProcessToken;
// This is empty while the thread acts with the process token.
thread_local std::shared_ptr<TokenState> tThreadToken;

// The privileges machine.ini withholds from every token: [security] DeniedPrivileges= (names,
// comma-separated; blanks around a name are ignored, unknown names have no effect).
std::vector<int> deniedPrivileges(const std::wstring& list) {
  std::vector<int> out;
  std::size_t start = 0;
  // The list is split on commas, trimmed and matched. Example: " SeDebugPrivilege , Bogus," gives
  // index 18, skips "Bogus", and skips the empty name after the final comma. An empty list makes
  // one empty pass and returns nothing.
  while (start <= list.size()) {
    std::size_t end = list.find(L',', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring name = list.substr(start, end - start);
    const auto first = name.find_first_not_of(L" \t");
    const auto last = name.find_last_not_of(L" \t");
    name = first == std::wstring::npos ? std::wstring() : name.substr(first, last - first + 1);
    if (const int index = name.empty() ? -1 : luidIndex(name.c_str()); index >= 0) out.push_back(index);
    start = end + 1;
  }
  return out;
}

std::shared_ptr<TokenState> makeToken(TOKEN_ELEVATION_TYPE elevation, bool administrator,
                                      const std::vector<int>& denied) {
  auto t = std::make_shared<TokenState>();
  t->elevation = elevation;
  t->administrator = administrator;
  // A full token holds all 35 privileges, disabled. Limited and default tokens hold the five
  // standard-user ones.
  if (elevation == TokenElevationTypeFull) {
    for (std::size_t i = 0; i < kPrivilegeCount; ++i) t->privileges[static_cast<int>(i)] = 0;
  } else {
    for (const wchar_t* p : kStandardUser) t->privileges[luidIndex(p)] = 0;
  }
  t->privileges[luidIndex(L"SeChangeNotifyPrivilege")] = SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT;
  // Denied privileges are erased last, so a denied SeChangeNotifyPrivilege is not held either.
  // Enabling a denied privilege later gives ERROR_NOT_ALL_ASSIGNED.
  for (const int index : denied) t->privileges.erase(index);
  return t;
}

// The process token of the machine's settings (made again when they change).
std::shared_ptr<TokenState> processToken() {
  std::lock_guard guard(gLock);
  static std::wstring madeFor;
  const bool admin = Machine::GetBool(L"security", L"Administrator", true);
  const std::wstring elevation = Machine::GetString(L"security", L"Elevation", L"full");
  const std::wstring deniedList = Machine::GetString(L"security", L"DeniedPrivileges", L"");
  // The cache key joins the root with every setting the token depends on, so a change to any one
  // of them builds the token again.
  const std::wstring root =
      Machine::Root().wstring() + L"|" + (admin ? L"1|" : L"0|") + elevation + L"|" + deniedList;
  // A rebuild creates a new state. Handles already open keep the old one with its enabled
  // privileges; new handles start with only SeChangeNotifyPrivilege enabled.
  if (!gProcessToken || madeFor != root) {
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    // Elevation matters only for an administrator. A non-administrator, or an Elevation other than
    // full or limited (any case), gets a default token without a twin.
    if (admin && fs::EqualNoCase(elevation, L"full")) type = TokenElevationTypeFull;
    if (admin && fs::EqualNoCase(elevation, L"limited")) type = TokenElevationTypeLimited;
    const std::vector<int> denied = deniedPrivileges(deniedList);
    gProcessToken = makeToken(type, admin, denied);
    // The limited twin of a full token points back weakly, so TokenLinkedToken asked on the twin
    // reaches the full token. The full twin of a limited token gets no back link.
    if (type == TokenElevationTypeFull) {
      gProcessToken->linked = makeToken(TokenElevationTypeLimited, admin, denied);
      gProcessToken->linked->linkedBack = gProcessToken;
    } else if (type == TokenElevationTypeLimited) {
      gProcessToken->linked = makeToken(TokenElevationTypeFull, admin, denied);
    }
    madeFor = root;
  }
  return gProcessToken;
}

// Whether the token holds the privilege and has it enabled.
bool privilegeEnabled(const std::shared_ptr<TokenState>& token, const wchar_t* name) {
  // The lock is taken because AdjustTokenPrivileges may change the map from another thread.
  std::lock_guard guard(gLock);
  auto it = token->privileges.find(luidIndex(name));
  return it != token->privileges.end() && (it->second & SE_PRIVILEGE_ENABLED) != 0;
}

std::shared_ptr<TokenObject> tokenOf(HANDLE handle) { return LookupHandleAs<TokenObject>(handle); }

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// SIDs handed out in token groups stay alive for the process.
PSID wellKnownSid(DWORD rid0, DWORD rid1, BYTE count, const SID_IDENTIFIER_AUTHORITY& authority) {
  PSID sid = nullptr;
  AllocateAndInitializeSid(&authority, count, rid0, rid1, 0, 0, 0, 0, 0, 0, &sid);
  return sid;
}

// *returned gets the full size before the buffer check, so a caller can probe with a null buffer
// and then retry with that size.
BOOL copyOut(const void* data, DWORD size, void* buffer, DWORD bufferSize, DWORD* returned) {
  if (returned) *returned = size;
  if (!buffer || bufferSize < size) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, data, size);
  return TRUE;
}

std::filesystem::path requestLog() { return Machine::Root() / "exitwindows.log"; }

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }
HANDLE GetCurrentThread() { return kCurrentThread; }

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  if (!token) return fail(ERROR_INVALID_PARAMETER);
  if (process != kCurrentProcess) return fail(ERROR_ACCESS_DENIED);
  *token = RegisterHandle(std::make_shared<TokenObject>(processToken(), access));
  return TRUE;
}

BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL, HANDLE* token) {
  if (!token) return fail(ERROR_INVALID_PARAMETER);
  // A null thread counts as the calling thread.
  if (thread != kCurrentThread && thread != nullptr) return fail(ERROR_ACCESS_DENIED);
  // This is a thread without a token of its own; callers then use OpenProcessToken.
  if (!tThreadToken) return fail(ERROR_NO_TOKEN);
  *token = RegisterHandle(std::make_shared<TokenObject>(tThreadToken, access));
  return TRUE;
}

BOOL GetTokenInformation(HANDLE handle, TOKEN_INFORMATION_CLASS kind, void* buffer, DWORD size, DWORD* returned) {
  auto token = tokenOf(handle);
  if (!token) return FALSE;
  // The check uses the mask asked for at open, not the token's privileges.
  if ((token->access & TOKEN_QUERY) == 0) return fail(ERROR_ACCESS_DENIED);
  const TokenState& s = *token->state;
  switch (kind) {
    case TokenElevationType: {
      const DWORD value = s.elevation;
      return copyOut(&value, sizeof value, buffer, size, returned);
    }
    case TokenElevation: {
      const TOKEN_ELEVATION value{s.elevation == TokenElevationTypeFull ? 1u : 0u};
      return copyOut(&value, sizeof value, buffer, size, returned);
    }
    case TokenLinkedToken: {
      // The lock() result is null once nothing holds the full token any longer, which gives
      // ERROR_NO_SUCH_LOGON_SESSION.
      const std::shared_ptr<TokenState> linked = s.linked ? s.linked : s.linkedBack.lock();
      if (!linked) return fail(ERROR_NO_SUCH_LOGON_SESSION);
      TOKEN_LINKED_TOKEN value{};
      const DWORD needed = sizeof value;
      if (returned) *returned = needed;
      if (!buffer || size < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
      // The handle is registered only after the size check, so a size probe creates no handle. It
      // gets TOKEN_ALL_ACCESS whatever the original handle had.
      value.LinkedToken = RegisterHandle(std::make_shared<TokenObject>(linked, TOKEN_ALL_ACCESS));
      std::memcpy(buffer, &value, needed);
      return TRUE;
    }
    case TokenGroups: {
      // Each SID is made on first use and shared by every later call. The group entries point at
      // them, so callers must not free them.
      static const PSID everyone = wellKnownSid(SECURITY_WORLD_RID, 0, 1, SECURITY_WORLD_SID_AUTHORITY_VALUE);
      static const PSID users =
          wellKnownSid(SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS, 2, SECURITY_NT_AUTHORITY_VALUE);
      static const PSID admins =
          wellKnownSid(SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 2, SECURITY_NT_AUTHORITY_VALUE);
      std::vector<SID_AND_ATTRIBUTES> groups{{everyone, SE_GROUP_ENABLED}, {users, SE_GROUP_ENABLED}};
      // On a limited token, Administrators is deny-only. An administrator with Elevation=limited
      // gets three groups, the last with SE_GROUP_USE_FOR_DENY_ONLY.
      if (s.administrator)
        groups.push_back({admins, s.elevation == TokenElevationTypeLimited ? SE_GROUP_USE_FOR_DENY_ONLY
                                                                             : SE_GROUP_ENABLED});
      // Groups is declared with one element, so the size comes from its offset. Three groups need
      // the offset plus three entries, which is more than sizeof(TOKEN_GROUPS).
      const DWORD needed =
          static_cast<DWORD>(offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES));
      if (returned) *returned = needed;
      if (!buffer || size < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
      auto* out = static_cast<TOKEN_GROUPS*>(buffer);
      out->GroupCount = static_cast<DWORD>(groups.size());
      // The entries are copied as raw bytes at Groups' offset, so entries past the declared one
      // are written too.
      std::memcpy(reinterpret_cast<char*>(buffer) + offsetof(TOKEN_GROUPS, Groups), groups.data(),
                  groups.size() * sizeof(SID_AND_ATTRIBUTES));
      return TRUE;
    }
    case TokenPrivileges: {
      // The lock keeps the count from changing between sizing the buffer and copying into it.
      std::lock_guard guard(gLock);
      const DWORD needed = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                              s.privileges.size() * sizeof(LUID_AND_ATTRIBUTES));
      if (returned) *returned = needed;
      if (!buffer || size < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
      auto* out = static_cast<TOKEN_PRIVILEGES*>(buffer);
      out->PrivilegeCount = static_cast<DWORD>(s.privileges.size());
      std::size_t i = 0;
      // A map iterates in index order, so LUIDs come out ascending. A default token with nothing
      // denied lists 19, 23, 25, 33 and 34, with only 23 enabled.
      for (const auto& [index, attributes] : s.privileges) {
        LUID_AND_ATTRIBUTES entry{{kFirstLuid + static_cast<DWORD>(index), 0}, attributes};
        std::memcpy(reinterpret_cast<char*>(buffer) + offsetof(TOKEN_PRIVILEGES, Privileges) +
                        i++ * sizeof(LUID_AND_ATTRIBUTES),
                    &entry, sizeof entry);
      }
      return TRUE;
    }
    // TokenUser, though declared, ends here.
    default:
      return fail(ERROR_INVALID_PARAMETER);
  }
}

BOOL EqualSid(PSID a, PSID b) {
  if (!a || !b) return FALSE;
  // SIDs are compared by text form, so two separately allocated SIDs with the same authority and
  // sub-authorities are equal.
  return SidToText(a) == SidToText(b) ? TRUE : FALSE;
}

BOOL LookupPrivilegeValueW(const wchar_t* systemName, const wchar_t* name, LUID* luid) {
  if (!name || !luid) return fail(ERROR_INVALID_PARAMETER);
  if (systemName && *systemName) return fail(ERROR_BAD_NETPATH);
  const int index = luidIndex(name);
  if (index < 0) return fail(ERROR_NO_SUCH_PRIVILEGE);
  // Example: "SeDebugPrivilege" is index 18, so LowPart is 20.
  luid->LowPart = kFirstLuid + static_cast<DWORD>(index);
  luid->HighPart = 0;
  return TRUE;
}

BOOL AdjustTokenPrivileges(HANDLE handle, BOOL disableAll, const TOKEN_PRIVILEGES* state, DWORD, TOKEN_PRIVILEGES*,
                           DWORD* returnLength) {
  auto token = tokenOf(handle);
  if (!token) return FALSE;
  if ((token->access & TOKEN_ADJUST_PRIVILEGES) == 0) return fail(ERROR_ACCESS_DENIED);
  // The previous state is never reported.
  if (returnLength) *returnLength = 0;
  std::lock_guard guard(gLock);
  auto& held = token->state->privileges;
  // disableAll ignores state and clears only the enabled bit; SE_PRIVILEGE_ENABLED_BY_DEFAULT
  // stays.
  if (disableAll) {
    for (auto& [index, attributes] : held) attributes &= ~SE_PRIVILEGE_ENABLED;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (!state) return fail(ERROR_INVALID_PARAMETER);
  bool allAssigned = true;
  for (DWORD i = 0; i < state->PrivilegeCount; ++i) {
    LUID_AND_ATTRIBUTES entry;
    std::memcpy(&entry,
                reinterpret_cast<const char*>(state) + offsetof(TOKEN_PRIVILEGES, Privileges) +
                    i * sizeof(LUID_AND_ATTRIBUTES),
                sizeof entry);
    // A LowPart below kFirstLuid gives a negative index. No map holds one, so it counts as not
    // assigned, like an unknown LUID.
    const int index = static_cast<int>(entry.Luid.LowPart) - static_cast<int>(kFirstLuid);
    auto it = held.find(index);
    if (entry.Luid.HighPart != 0 || it == held.end()) {
      allAssigned = false;
      continue;
    }
    // Removal erases the privilege from the shared state, so it is gone for every handle to that
    // state.
    if (entry.Attributes & SE_PRIVILEGE_REMOVED)
      held.erase(it);
    else if (entry.Attributes & SE_PRIVILEGE_ENABLED)
      it->second |= SE_PRIVILEGE_ENABLED;
    else
      it->second &= ~SE_PRIVILEGE_ENABLED;
  }
  // The call returns TRUE even when entries were skipped; callers read the last error to learn
  // whether all of them applied.
  SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

BOOL SetThreadToken(HANDLE* thread, HANDLE handle) {
  if (thread && *thread != kCurrentThread) return fail(ERROR_INVALID_HANDLE);
  if (!handle) {
    tThreadToken.reset();
    return TRUE;
  }
  auto token = tokenOf(handle);
  if (!token) return FALSE;
  // The state is kept, not the handle, so closing the handle afterwards leaves the thread token in
  // place.
  tThreadToken = token->state;
  return TRUE;
}

BOOL IsUserAnAdmin() {
  const auto token = processToken();
  // An administrator with a default token counts as one. Only Administrator=0 or a limited token
  // gives FALSE.
  return token->administrator && token->elevation != TokenElevationTypeLimited ? TRUE : FALSE;
}

BOOL ExitWindowsEx(UINT flags, DWORD reason) {
  const UINT mode = flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF);
  // Power off outranks reboot, which outranks shutdown. Flags 0x6 (reboot and force) give mode
  // 0x2, "reboot", logged with flags=0x00000006. No mode bits means logoff, which needs no
  // privilege.
  const char* name = mode == 0 ? "logoff" : (mode & EWX_POWEROFF) ? "poweroff" : (mode & EWX_REBOOT) ? "reboot" : "shutdown";
  if (mode != 0) {
    // This checks the process token even while the thread has a token of its own.
    if (!privilegeEnabled(processToken(), SE_SHUTDOWN_NAME)) return fail(ERROR_PRIVILEGE_NOT_HELD);
  }
  std::ofstream log(requestLog(), std::ios::app | std::ios::binary);
  if (!log) return fail(ERROR_ACCESS_DENIED);
  char line[96];
  std::snprintf(line, sizeof line, "%s flags=0x%08X reason=0x%08X\n", name, flags, static_cast<unsigned>(reason));
  log << line;
  return log.good() ? TRUE : fail(ERROR_WRITE_FAULT);
}

namespace token {

bool CallerPrivilegeEnabled(const wchar_t* name) {
  // The process token is rebuilt here if the settings have changed.
  const auto token = tThreadToken ? tThreadToken : processToken();
  return privilegeEnabled(token, name);
}

std::vector<std::string> ExitRequests() {
  std::vector<std::string> lines;
  // A missing log gives an empty list. getline strips each newline.
  std::ifstream in(requestLog());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace token
}  // namespace platform
