/*
 * Watches process trees through kill-on-close job objects. makeKillOnCloseJob puts a process into
 * a new job, GetJobProcessIds lists the job's members, and the two wait functions poll that list
 * until it comes back empty. Closing the last job handle ends any member still running, so the
 * order in which handles are closed decides whether part of a tree survives. Power queries read
 * SYSTEM_POWER_STATUS through a helper that throws when the state cannot be read.
 * SetFileOnlyAdminSecurity builds a DACL with one entry and logs each step that fails.
 */
#include "Utility/UtilityProcess.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Utility/ScopeGuard.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/LogSink.h"
#include "platform/fs/FileApi.h"
#include "platform/process/Job.h"
#include "platform/process/Power.h"
#include "platform/process/Process.h"
#include "platform/process/Security.h"

namespace Utility {

namespace {

// An unnamed job that ends its processes when its last handle closes, with the process in it.
HANDLE makeKillOnCloseJob(HANDLE process) {
  HANDLE job = platform::CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // The kill-on-close limit is set through the extended limit structure.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  platform::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  platform::AssignProcessToJobObject(job, process);
  return job;
}

SYSTEM_POWER_STATUS powerStatus() {
  SYSTEM_POWER_STATUS status{};
  if (!platform::GetSystemPowerStatus(&status))
    throw std::runtime_error("Error GetSystemPowerStatus error: " + std::to_string(platform::GetLastError()));
  return status;
}

}  // namespace

bool GetJobProcessIds(HANDLE job, std::vector<std::uint32_t>& ids) {
  // Room for 17 ids at first; a job with more processes gets a buffer as large as its count asks.
  std::vector<unsigned char> buffer(144);
  for (;;) {
    std::fill(buffer.begin(), buffer.end(), 0);
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    if (platform::QueryInformationJobObject(job, JobObjectBasicProcessIdList, buffer.data(),
                                            static_cast<DWORD>(buffer.size()), nullptr)) {
      // Ids follow the two DWORD counts, which is 8 bytes on a 64-bit build; 144 bytes therefore
      // hold 8 + 17 * 8.
      const std::size_t header = offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList);
      const DWORD count = list->NumberOfProcessIdsInList;
      for (DWORD i = 0; i < count; ++i) {
        ULONG_PTR id = 0;
        // Each id is copied out byte by byte rather than read through the structure's one-element
        // array.
        std::memcpy(&id, buffer.data() + header + i * sizeof(ULONG_PTR), sizeof id);
        // Each ULONG_PTR id is cut to 32 bits.
        ids.push_back(static_cast<std::uint32_t>(id));
      }
      // An empty job gives false, and that is what ends both wait loops.
      return count != 0;
    }
    if (platform::GetLastError() != ERROR_MORE_DATA) return false;
    // The count may grow between two queries: leave room for a few more.
    const std::size_t wanted =
        offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList) + (list->NumberOfAssignedProcesses + 8) * sizeof(ULONG_PTR);
    // With 30 processes on a 64-bit build: 8 + 38 * 8 = 312 bytes, against 288 for doubling 144,
    // so 312 is used.
    buffer.resize(std::max(wanted, buffer.size() * 2));
  }
}

bool WaitProcessInJob(HANDLE process, std::uint32_t timeoutMs, std::function<bool()> keepWaiting) {
  if (!process) return false;
  HANDLE job = makeKillOnCloseJob(process);
  if (!job) return false;
  // The process handle closes first, then the job (which ends whatever is left of the tree).
  ScopeGuard closeJob([job] { platform::CloseHandle(job); });
  ScopeGuard closeProcess([process] { platform::CloseHandle(process); });
  for (;;) {
    // Each period starts again with the full timeout.
    std::uint32_t remaining = timeoutMs;
    while (remaining != 0) {
      std::vector<std::uint32_t> ids;
      if (!GetJobProcessIds(job, ids)) break;
      platform::Sleep(100);
      // A timeout of 1000 allows up to 10 polls.
      remaining -= 100;
    }
    // Remaining time is left over only when the loop stopped early, meaning the job was empty or
    // could not be queried.
    if (remaining != 0) return true;
    // No callback, or a callback that returns false, ends the wait; the guards then close the
    // handles, and closing the job ends the tree.
    if (!keepWaiting || !keepWaiting()) return false;
  }
}

void WaitProcessTreeExit(HANDLE process) {
  if (!process) return;
  HANDLE job = makeKillOnCloseJob(process);
  if (!job) return;
  // There is no time limit; only an empty job or a failed query ends the loop.
  for (;;) {
    std::vector<std::uint32_t> ids;
    if (!GetJobProcessIds(job, ids)) break;
    platform::Sleep(200);
  }
  // Here the job closes before the process handle.
  platform::CloseHandle(job);
  platform::CloseHandle(process);
}

// The unnamed bool is ignored.
HANDLE CreateProcessAsLoggedOnUser(const std::wstring& commandLine, bool hide, bool, DWORD creationFlags) {
  void* redirection = nullptr;
  platform::Wow64DisableWow64FsRedirection(&redirection);
  ScopeGuard restore([redirection] { platform::Wow64RevertWow64FsRedirection(redirection); });

  // The session id is used only for the token query.
  const DWORD session = platform::WTSGetActiveConsoleSessionId();
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  if (hide) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  creationFlags |= CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS;

  // Only a service may take the session user's token; the program never is one, so the token is
  // never granted and the program starts the command as itself (which is the signed-in user).
  HANDLE token = nullptr;
  if (platform::WTSQueryUserToken(session, &token) && token) platform::CloseHandle(token);

  std::wstring line = commandLine;
  // CreateProcessAsUserW may write into the command line, so a writable copy with an explicit NUL
  // is passed.
  line.push_back(L'\0');
  PROCESS_INFORMATION pi{};
  if (!platform::CreateProcessAsUserW(nullptr, nullptr, line.data(), nullptr, nullptr, FALSE, creationFlags, nullptr,
                                      nullptr, &si, &pi))
    return nullptr;
  // Only the process handle is handed back; the thread handle is closed here.
  platform::CloseHandle(pi.hThread);
  return pi.hProcess;
}

bool HasSystemBattery() {
  SYSTEM_POWER_STATUS s = powerStatus();
  // BatteryFlag 128 means no system battery and 255 means an unknown status; both count as no
  // battery.
  return s.BatteryFlag != 128 && s.BatteryFlag != 255;
}

bool IsOnAcPower() {
  SYSTEM_POWER_STATUS s = powerStatus();
  if (s.BatteryFlag == 128 || s.BatteryFlag == 255) throw std::runtime_error("is not notebook");
  // Only ACLineStatus 1 (online) gives true; 0 and 255 give false.
  return s.ACLineStatus == 1;
}

bool SetFileOnlyAdminSecurity(const std::wstring& path) {
  auto fail = [](const wchar_t* call) {
    const DWORD code = platform::GetLastError();
    // The core utilities sit below the logger: the record goes through the platform's log sink.
    const std::wstring text = std::wstring(call) + L" Error " + std::to_wstring(code) + L"\n";
    platform::log::Write({__FILE__, __LINE__, "Utility::SetFileOnlyAdminSecurity", platform::log::Level::Error, text});
    return false;
  };
  PSID admins = nullptr;
  PACL acl = nullptr;
  // Frees the SID and the ACL on every return, whether it succeeds or fails.
  ScopeGuard release([&] {
    if (admins) platform::FreeSid(admins);
    if (acl) platform::FreeAcl(acl);
  });
  // S-1-5-32-544, the BUILTIN\Administrators group.
  if (!platform::AllocateAndInitializeSid(&SECURITY_NT_AUTHORITY_VALUE, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                          DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins))
    return fail(L"AllocateAndInitializeSid");

  EXPLICIT_ACCESS_W entry{};
  entry.grfAccessPermissions = GENERIC_READ | GENERIC_WRITE | DELETE;
  entry.grfAccessMode = SET_ACCESS;
  // The entry applies only to the object itself, not to anything below it.
  entry.grfInheritance = NO_INHERITANCE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
  entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  entry.Trustee.ptstrName = static_cast<wchar_t*>(admins);
  // SetEntriesInAclW returns its error instead of setting the last error, so the code is stored
  // for fail to log.
  if (DWORD rc = platform::SetEntriesInAclW(1, &entry, nullptr, &acl); rc != ERROR_SUCCESS) {
    platform::SetLastError(rc);
    return fail(L"SetEntriesInAcl");
  }
  // The descriptor only has to live until SetFileSecurityW has read it.
  SECURITY_DESCRIPTOR descriptor{};
  if (!platform::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION))
    return fail(L"InitializeSecurityDescriptor");
  if (!platform::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) return fail(L"SetSecurityDescriptorDacl");
  // Only the DACL is replaced; the owner and the other parts are left as they are.
  if (!platform::SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, &descriptor))
    return fail(L"SetFileSecurity");
  return true;
}

}  // namespace Utility
