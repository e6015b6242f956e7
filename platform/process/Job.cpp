#include "platform/process/Job.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/host/ProcessTable.h"
#include "platform/process/Process.h"

namespace platform::process {

namespace {

constexpr DWORD kErrorBadLength = 24;

class JobObject final : public KernelObject {
 public:
  explicit JobObject(std::wstring name) : name_(std::move(name)) {}

  void SetKillOnClose(bool v) {
    std::lock_guard lock(mutex_);
    killOnClose_ = v;
  }
  void AddGroup(int pgid) {
    std::lock_guard lock(mutex_);
    groups_.insert(pgid);
  }
  std::set<int> Groups() const {
    std::lock_guard lock(mutex_);
    return groups_;
  }
  const std::wstring& Name() const { return name_; }

  // Ends every member; `code` is what this program's own children report.
  void KillAll(std::optional<DWORD> code) const;

  void OnLastHandleClosed() override;

 private:
  std::wstring name_;
  mutable std::mutex mutex_;
  bool killOnClose_ = false;
  std::set<int> groups_;
};

struct NamedJobs {
  std::mutex mutex;
  std::map<std::wstring, std::weak_ptr<JobObject>> byName;
};
NamedJobs& namedJobs() {
  static auto* n = new NamedJobs;
  return *n;
}

struct Member {
  int pid;
  int pgid;
};

// The live processes of the given groups (ended ones not reaped yet excluded).
std::vector<Member> membersOf(const std::set<int>& groups) {
  std::vector<Member> out;
  if (groups.empty()) return out;
  for (int pid : host::ListProcessIds()) {
    auto stat = host::ReadProcessStat(pid);
    if (!stat || host::HasEnded(*stat)) continue;
    if (groups.count(stat->groupId)) out.push_back({pid, stat->groupId});
  }
  return out;
}

void JobObject::KillAll(std::optional<DWORD> code) const {
  auto groups = Groups();
  if (code) {
    for (const Member& m : membersOf(groups)) SetPendingExitCode(m.pid, *code);
  }
  for (int g : groups) ::kill(-g, SIGKILL);
}

void JobObject::OnLastHandleClosed() {
  bool kill;
  {
    std::lock_guard lock(mutex_);
    kill = killOnClose_;
  }
  if (kill) KillAll(std::nullopt);
  if (!name_.empty()) {
    std::lock_guard lock(namedJobs().mutex);
    auto it = namedJobs().byName.find(name_);
    if (it != namedJobs().byName.end() && (it->second.expired() || it->second.lock().get() == this))
      namedJobs().byName.erase(it);
  }
}

std::shared_ptr<JobObject> lookupJob(HANDLE h) {
  auto j = LookupHandleAs<JobObject>(h);
  if (!j) SetLastError(ERROR_INVALID_HANDLE);
  return j;
}

}  // namespace

BOOL AddProcessGroupToJob(HANDLE job, int groupId) {
  auto j = lookupJob(job);
  if (!j) return FALSE;
  if (groupId <= 0 || groupId == ::getpgrp()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  j->AddGroup(groupId);
  return TRUE;
}

}  // namespace platform::process

namespace platform {

using process::JobObject;

HANDLE CreateJobObjectW(SECURITY_ATTRIBUTES*, const wchar_t* name) {
  std::wstring n = name ? name : L"";
  if (!n.empty()) {
    std::lock_guard lock(process::namedJobs().mutex);
    auto& slot = process::namedJobs().byName[n];
    if (auto existing = slot.lock()) {
      HANDLE h = RegisterHandle(existing);
      SetLastError(ERROR_ALREADY_EXISTS);
      return h;
    }
    auto job = std::make_shared<JobObject>(n);
    slot = job;
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(job);
  }
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(std::make_shared<JobObject>(n));
}

BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, void* info, DWORD length) {
  auto j = process::lookupJob(job);
  if (!j) return FALSE;
  if (infoClass != JobObjectExtendedLimitInformation || !info ||
      length < sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
    SetLastError(infoClass != JobObjectExtendedLimitInformation ? ERROR_INVALID_PARAMETER : process::kErrorBadLength);
    return FALSE;
  }
  auto* limits = static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(info);
  j->SetKillOnClose((limits->BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0);
  return TRUE;
}

BOOL AssignProcessToJobObject(HANDLE job, HANDLE process) {
  if (!process::lookupJob(job)) return FALSE;
  // Every child of this program leads its own group, whose number is its pid. The group outlives
  // the child while anything it started lives, so a child that has already ended still brings
  // its descendants into the job.
  DWORD pid = GetProcessId(process);
  if (!pid) return FALSE;
  return process::AddProcessGroupToJob(job, static_cast<int>(pid));
}

BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, void* info, DWORD length,
                               DWORD* returnLength) {
  auto j = process::lookupJob(job);
  if (!j) return FALSE;
  if (infoClass != JobObjectBasicProcessIdList || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  constexpr DWORD header = offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList);
  if (length < header) {
    SetLastError(process::kErrorBadLength);
    return FALSE;
  }
  auto members = process::membersOf(j->Groups());
  auto* list = static_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(info);
  const std::size_t room = (length - header) / sizeof(ULONG_PTR);
  const std::size_t count = std::min(room, members.size());
  list->NumberOfAssignedProcesses = static_cast<DWORD>(members.size());
  list->NumberOfProcessIdsInList = static_cast<DWORD>(count);
  auto* ids = static_cast<unsigned char*>(info) + header;
  for (std::size_t i = 0; i < count; ++i) {
    auto id = static_cast<ULONG_PTR>(members[i].pid);
    std::memcpy(ids + i * sizeof id, &id, sizeof id);
  }
  if (returnLength) *returnLength = static_cast<DWORD>(header + count * sizeof(ULONG_PTR));
  if (count < members.size()) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  return TRUE;
}

BOOL TerminateJobObject(HANDLE job, UINT exitCode) {
  auto j = process::lookupJob(job);
  if (!j) return FALSE;
  j->KillAll(exitCode);
  return TRUE;
}

}  // namespace platform
