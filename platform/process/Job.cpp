#include "platform/process/Job.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// What a pass over the process table read of one listed process; nothing when it had gone (and
// been reaped) by the time its status was read.
struct Seen {
  int group;
  bool ended;
  std::uint64_t startTime;
};

struct Pass {
  std::vector<Member> live;                      // the live processes of the groups
  std::map<int, std::optional<Seen>> listed;     // every listed process, by id
};

// One pass: the ids are listed first and each status is read after the listing.
Pass scan(const std::set<int>& groups) {
  Pass pass;
  for (int pid : host::ListProcessIds()) {
    auto stat = host::ReadProcessStat(pid);
    if (!stat) {
      pass.listed.emplace(pid, std::nullopt);
      continue;
    }
    const bool ended = host::HasEnded(*stat);
    pass.listed.emplace(pid, Seen{stat->groupId, ended, stat->startTime});
    if (!ended && groups.count(stat->groupId)) pass.live.push_back({pid, stat->groupId});
  }
  return pass;
}

// Whether a pass that found no live member can have missed one. A member may start a process
// after the listing has passed that process's id and end before its own status is read (under
// load the gap between the two lasts long enough for a whole start-up): the pass then sees
// neither. It can only be so when a listed process had gone by the time its status was read or
// was a member that had ended, so the pass is believed when each such process is one the pass
// before had already seen as an outsider, or as a member that had already ended.
bool mayHaveMissed(const Pass& pass, const Pass& before, const std::set<int>& groups) {
  for (const auto& [pid, seen] : pass.listed) {
    if (seen && (!seen->ended || !groups.count(seen->group))) continue;
    auto it = before.listed.find(pid);
    if (it == before.listed.end() || !it->second) return true;
    const Seen& earlier = *it->second;
    if (seen && earlier.startTime != seen->startTime) return true;
    if (!earlier.ended && groups.count(earlier.group)) return true;
  }
  return false;
}

// Whether no process at all (ended or not) is left in any of the groups.
bool noneLeft(const std::set<int>& groups) {
  for (int g : groups)
    if (::kill(-g, 0) == 0 || errno != ESRCH) return false;
  return true;
}

// The live processes of the given groups (ended ones not reaped yet excluded). A pass with a live
// member is the answer (each was live when read); an empty answer needs a second pass that
// confirms the first (see mayHaveMissed), unless the groups have no process left at all.
std::vector<Member> membersOf(const std::set<int>& groups) {
  std::optional<Pass> before;
  for (;;) {
    if (groups.empty() || noneLeft(groups)) return {};
    Pass pass = scan(groups);
    if (!pass.live.empty()) return std::move(pass.live);
    if (before && !mayHaveMissed(pass, *before, groups)) return {};
    before = std::move(pass);
  }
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
