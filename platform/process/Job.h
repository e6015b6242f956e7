#pragma once
// Jobs: a job follows the process trees of the children assigned to it. A child of this program
// leads its own process group (Process.h), and whatever it starts stays in that group, so a job
// is the set of the process groups of its assigned children. Its members are the live processes
// of those groups; processes that have ended and only wait to be reaped do not count.
// With JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, closing the last handle of the job ends every member.
#include <cstddef>
#include <string>

#include "platform/core/WinTypes.h"


constexpr DWORD JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE = 0x2000;

enum JOBOBJECTINFOCLASS : int {
  JobObjectBasicProcessIdList = 3,
  JobObjectExtendedLimitInformation = 9,
};

struct JOBOBJECT_BASIC_LIMIT_INFORMATION {
  LONGLONG PerProcessUserTimeLimit;
  LONGLONG PerJobUserTimeLimit;
  DWORD LimitFlags;
  std::size_t MinimumWorkingSetSize;
  std::size_t MaximumWorkingSetSize;
  DWORD ActiveProcessLimit;
  ULONG_PTR Affinity;
  DWORD PriorityClass;
  DWORD SchedulingClass;
};

struct IO_COUNTERS {
  ULONGLONG ReadOperationCount;
  ULONGLONG WriteOperationCount;
  ULONGLONG OtherOperationCount;
  ULONGLONG ReadTransferCount;
  ULONGLONG WriteTransferCount;
  ULONGLONG OtherTransferCount;
};

struct JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
  JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
  IO_COUNTERS IoInfo;
  std::size_t ProcessMemoryLimit;
  std::size_t JobMemoryLimit;
  std::size_t PeakProcessMemoryUsed;
  std::size_t PeakJobMemoryUsed;
};

struct JOBOBJECT_BASIC_PROCESS_ID_LIST {
  DWORD NumberOfAssignedProcesses;
  DWORD NumberOfProcessIdsInList;
  ULONG_PTR ProcessIdList[1];
};

namespace platform {

// An unnamed job, or a named one (a second create with the same name, while the first lives,
// opens the same job and sets ERROR_ALREADY_EXISTS).
HANDLE CreateJobObjectW(SECURITY_ATTRIBUTES* securityAttributes, const wchar_t* name);
// JobObjectExtendedLimitInformation: only LimitFlags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE has an
// effect. Other classes fail with ERROR_INVALID_PARAMETER.
BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, void* info, DWORD length);
// Adds the process group of a child of this program (also when the child itself has already
// ended: what it started stays in its group).
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);
// JobObjectBasicProcessIdList: the member count in NumberOfAssignedProcesses and as many ids as
// fit; when they do not all fit, FALSE with ERROR_MORE_DATA. ERROR_BAD_LENGTH (24) when even the
// two counts do not fit.
BOOL QueryInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, void* info, DWORD length,
                               DWORD* returnLength);
// Ends every member; children of this program report the given exit code.
BOOL TerminateJobObject(HANDLE job, UINT exitCode);

}  // namespace platform

namespace platform::process {

// Adds a process group that this program started by other means than CreateProcessW (a host
// command, HostCommand.h) to the job. FALSE with ERROR_INVALID_HANDLE for a handle that is not
// a job, ERROR_ACCESS_DENIED for the program's own group.
BOOL AddProcessGroupToJob(HANDLE job, int groupId);

}  // namespace platform::process
