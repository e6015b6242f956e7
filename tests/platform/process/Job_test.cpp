/*
 * Tests job objects over host process trees: assigning a child, listing members with
 * QueryInformationJobObject and JobObjectBasicProcessIdList, TerminateJobObject, kill on close and
 * named jobs. Children come from StartChild with a mode word and report the pids of the processes
 * they start through files read back with ReadPidFile. The JobTest fixture gives each test a
 * scratch folder and helpers to make a kill-on-close job and to read a job's members as sorted
 * ids.
 */
#include "platform/process/Job.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/core/Errors.h"
#include "platform/core/Sync.h"
#include "platform/host/ProcessTable.h"
#include "tests/platform/process/ProcessTestSupport.h"

using namespace sandpiper::test;

namespace {

class JobTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_{"sp-job"};
  // A reference into scratch_, so it must stay declared after scratch_ for the member it binds to
  // to be built first.
  const std::filesystem::path& dir_ = scratch_.Path();

  static HANDLE KillOnCloseJob() {
    HANDLE job = platform::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value;
    // the job is returned either way.
    EXPECT_TRUE(platform::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    return job;
  }

  static std::vector<int> Members(HANDLE job) {
    // An 8-byte header of two counts, matching the static_asserts below, plus room for 64 ids; a
    // job with more members than that makes the query fail.
    std::vector<unsigned char> buf(8 + 64 * sizeof(ULONG_PTR));
    EXPECT_TRUE(platform::QueryInformationJobObject(job, JobObjectBasicProcessIdList, buf.data(),
                                                    static_cast<DWORD>(buf.size()), nullptr));
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buf.data());
    std::vector<int> ids;
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
      ULONG_PTR id;
      // Each id is copied from its byte offset past the header rather than indexed through
      // ProcessIdList, which the struct sizes for a single entry.
      std::memcpy(&id, buf.data() + 8 + i * sizeof id, sizeof id);
      ids.push_back(static_cast<int>(id));
    }
    // Sorted so comparisons do not depend on the order of the listing.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

// The header is 8 bytes and the id list starts right after it, which is what Members and the
// 144-byte case below count on.
static_assert(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) == 16);
static_assert(offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList) == 8);

TEST_F(JobTest, FollowsAGrandchildAfterTheChildEndedAndClosingKillsIt) {
  auto pidFile = dir_ / "grandchild.pid";
  StartedChild child;
  ASSERT_TRUE(StartChild({L"grandchild-hang", pidFile.wstring()}, child));
  HANDLE job = KillOnCloseJob();
  // Assigned while the child is still running, so the job follows the grandchild the child starts.
  ASSERT_TRUE(platform::AssignProcessToJobObject(job, child.process.get()));
  ASSERT_EQ(platform::WaitForSingleObject(child.process.get(), 10000), WAIT_OBJECT_0);
  const int grandchild = ReadPidFile(pidFile);
  ASSERT_GT(grandchild, 0);

  // The child has ended; the job still holds its grandchild, and only that.
  EXPECT_EQ(Members(job), std::vector<int>{grandchild});
  EXPECT_TRUE(IsLive(grandchild));

  platform::CloseHandle(job);
  EXPECT_TRUE(WaitGone(grandchild, 10000));
  EXPECT_FALSE(IsLive(grandchild));
}

TEST_F(JobTest, AChildThatStartsAGrandchildAndEndsDuringAQueryDoesNotHideIt) {
  // The child is listed while it waits; between the listing and the reading of its status it
  // starts its grandchild and ends, and is reaped. The grandchild is in no listing so far.
  Fifo fifo(dir_ / "go");
  auto pidFile = dir_ / "grandchild.pid";
  StartedChild child;
  ASSERT_TRUE(StartChild({L"fifo-then-grandchild", fifo.Path().wstring(), pidFile.wstring()}, child));
  HANDLE job = KillOnCloseJob();
  ASSERT_TRUE(platform::AssignProcessToJobObject(job, child.process.get()));
  int listings = 0;
  bool childRanThroughTheListing = false;
  std::vector<int> members;
  {
    // Called at each process listing the query makes; on the first it checks the child is still
    // alive, releases it and waits for it to end, so the child starts its grandchild and vanishes
    // in the middle of the query.
    platform::host::ScopedListingObserver observer([&] {
      if (++listings != 1) return;
      childRanThroughTheListing = IsLive(static_cast<int>(child.pid));
      fifo.Release();
      platform::WaitForSingleObject(child.process.get(), INFINITE);
    });
    members = Members(job);
  }
  ASSERT_TRUE(childRanThroughTheListing);
  const int grandchild = ReadPidFile(pidFile);
  ASSERT_GT(grandchild, 0);
  EXPECT_EQ(members, std::vector<int>{grandchild});
  // A second listing shows the query looked again after a listed member had gone, which is how the
  // grandchild was found.
  EXPECT_GE(listings, 2);
  platform::CloseHandle(job);
  EXPECT_TRUE(WaitGone(grandchild, 10000));
}

TEST_F(JobTest, AGroupLeftWithOnlyAnUnreapedProcessHasNoMembers) {
  // A process that has ended and that its parent (this test) has not reaped yet.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setpgid(0, 0);
    ::_exit(0);
  }
  ::setpgid(pid, pid);  // whichever of the two runs first
  // The child has stopped running, but as an unreaped process it still keeps its group in
  // existence.
  ASSERT_TRUE(WaitGone(pid, 10000));
  HANDLE job = platform::CreateJobObjectW(nullptr, nullptr);
  ASSERT_TRUE(platform::process::AddProcessGroupToJob(job, pid));
  EXPECT_EQ(::kill(-pid, 0), 0);  // the group still exists
  // The ended but unreaped process is not counted as a member, both before and after it is reaped.
  EXPECT_TRUE(Members(job).empty());
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(Members(job).empty());
  platform::CloseHandle(job);
}

TEST_F(JobTest, TerminateEndsTheTreeWithTheGivenCode) {
  auto pidFile = dir_ / "leader.pid";
  StartedChild child;
  // Three further processes, so the job holds 4 together with the child.
  ASSERT_TRUE(StartChild({L"many", L"3", pidFile.wstring()}, child));
  EXPECT_NE(ReadUntil(child.output.get(), "all started").find("all started"), std::string::npos);
  HANDLE job = platform::CreateJobObjectW(nullptr, nullptr);
  ASSERT_TRUE(platform::AssignProcessToJobObject(job, child.process.get()));
  auto members = Members(job);
  EXPECT_EQ(members.size(), 4u);
  EXPECT_TRUE(std::find(members.begin(), members.end(), static_cast<int>(child.pid)) != members.end());

  ASSERT_TRUE(platform::TerminateJobObject(job, 9));
  ASSERT_EQ(platform::WaitForSingleObject(child.process.get(), 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  platform::GetExitCodeProcess(child.process.get(), &code);
  // The child ends with the code given to TerminateJobObject.
  EXPECT_EQ(code, 9u);
  for (int pid : members) EXPECT_TRUE(WaitGone(pid, 10000));
  platform::CloseHandle(job);
}

TEST_F(JobTest, AListingThatDoesNotFitSaysSoWithTheWholeCount) {
  auto pidFile = dir_ / "leader.pid";
  StartedChild child;
  ASSERT_TRUE(StartChild({L"many", L"20", pidFile.wstring()}, child));
  ReadUntil(child.output.get(), "all started");
  HANDLE job = KillOnCloseJob();
  ASSERT_TRUE(platform::AssignProcessToJobObject(job, child.process.get()));

  // 144 bytes hold the 8-byte header and 17 ids of 8 bytes; the child and its 20 processes make
  // 21, so the call fails with ERROR_MORE_DATA yet gives the whole count and fills the buffer.
  unsigned char small[144] = {};
  DWORD returned = 0;
  EXPECT_FALSE(platform::QueryInformationJobObject(job, JobObjectBasicProcessIdList, small, sizeof small, &returned));
  EXPECT_EQ(platform::GetLastError(), ERROR_MORE_DATA);
  auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(small);
  EXPECT_EQ(list->NumberOfAssignedProcesses, 21u);
  EXPECT_EQ(list->NumberOfProcessIdsInList, 17u);
  EXPECT_EQ(returned, 144u);
  EXPECT_EQ(Members(job).size(), 21u);

  unsigned char tiny[4];
  // A buffer smaller than the header fails with its own error rather than ERROR_MORE_DATA.
  EXPECT_FALSE(platform::QueryInformationJobObject(job, JobObjectBasicProcessIdList, tiny, sizeof tiny, nullptr));
  EXPECT_EQ(platform::GetLastError(), 24u);

  auto members = Members(job);
  platform::CloseHandle(job);
  // Closing the kill-on-close job ends the child, with a non-zero exit code.
  ASSERT_EQ(platform::WaitForSingleObject(child.process.get(), 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  platform::GetExitCodeProcess(child.process.get(), &code);
  EXPECT_NE(code, 0u);
  for (int pid : members) EXPECT_TRUE(WaitGone(pid, 10000));
}

TEST_F(JobTest, WithoutKillOnCloseClosingLeavesTheTreeRunning) {
  StartedChild child;
  ASSERT_TRUE(StartChild({L"hang"}, child));
  ReadUntil(child.output.get(), "started");
  HANDLE job = platform::CreateJobObjectW(nullptr, nullptr);
  ASSERT_TRUE(platform::AssignProcessToJobObject(job, child.process.get()));
  platform::CloseHandle(job);
  // A zero wait only polls: the child is still running after the job is gone, so the test ends it
  // itself.
  EXPECT_EQ(platform::WaitForSingleObject(child.process.get(), 0), WAIT_TIMEOUT);
  platform::TerminateProcess(child.process.get(), 1);
  platform::WaitForSingleObject(child.process.get(), 10000);
}

TEST_F(JobTest, NamedJobsOpenTheSameObject) {
  // The second create with the same name returns another handle to the same object and reports
  // ERROR_ALREADY_EXISTS; once both handles are closed the name is free and a new create succeeds.
  HANDLE a = platform::CreateJobObjectW(nullptr, L"SandpiperLoading");
  EXPECT_EQ(platform::GetLastError(), ERROR_SUCCESS);
  HANDLE b = platform::CreateJobObjectW(nullptr, L"SandpiperLoading");
  EXPECT_EQ(platform::GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(platform::LookupHandle(a), platform::LookupHandle(b));
  platform::CloseHandle(a);
  platform::CloseHandle(b);
  HANDLE c = platform::CreateJobObjectW(nullptr, L"SandpiperLoading");
  EXPECT_EQ(platform::GetLastError(), ERROR_SUCCESS);
  platform::CloseHandle(c);
}

TEST_F(JobTest, AnEmptyJobListsNothing) {
  HANDLE job = platform::CreateJobObjectW(nullptr, nullptr);
  EXPECT_TRUE(Members(job).empty());
  // A job handle is not a process, so it cannot be assigned.
  EXPECT_FALSE(platform::AssignProcessToJobObject(job, job));
  platform::CloseHandle(job);
}

}  // namespace
