#pragma once
// The two download phases of the online renew download step, as plain functions over the step's
// working set, so that the step's task runs them and tests drive them without a page:
//
//   DownloadResourceSet  every file of the resource map into its folder (key order), over HTTP
//                        with at most two attempts each, resumed, checked by size and MD5;
//                        then the Wi-Fi profiles are exported once into W\wifi_backup.
//   DownloadSystemImage  the chosen image into W\image: the P2SP library first (two attempts),
//                        then HTTP with resume (two attempts).
//
// Both return true when their files are on disk and verified, false when the step has ended
// (the cause logged and, unless the context was cancelled, handed to the error sink: code 10
// space, 11 network, 12 the download itself). Files are fetched into "<name>.part" and get
// their final name only once their size and MD5 have passed (net/PartFileDownload.h); the
// image counts as done on either route only with the catalogue's size and MD5.
//
// Progress goes to the four atomics the page's timer reads, kept by the workflow's write
// callbacks (the working set's writeResourceChunk and writeImageChunk, called after every chunk
// that reached its part); fixed waits go through the process clock (platform/core/Clock.h). A stalled transfer ends its attempt by the low-speed limit
// of the working set; a cancelled context ends a transfer through the HTTP client's cancel flag
// within about a second, also while nothing arrives. Exceptions of the HTTP client while a
// request is set up in the HTTP parts reach the caller (the step's catch-all); those of the P2SP
// part hand over to the HTTP part.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RUV/SystemImageCatalog.h"
#include "Share/TaskScheduler.h"
#include "UI/MultiFileProgress.h"
#include "UI/ResourceFileInfo.h"

namespace online_renew {

// The page controller's error entry points as the download step reaches them (the step's own
// implementation runs each on the UI thread). Never called once the context is cancelled.
class IDownloadErrorSink {
 public:
  virtual ~IDownloadErrorSink() = default;
  // Code 11 (no network).
  virtual void ShowError(int code) = 0;
  // Code 12 with its text.
  virtual void ShowDownloadError(const std::wstring& text) = 0;
  // Code 10: the drive letter and the space needed as text ("1.50GB").
  virtual void ShowDownloadSpaceError(wchar_t drive, const std::wstring& need) = 0;
};

// The step's four progress values.
struct DownloadProgress {
  std::atomic<std::int32_t> imagePercent{0};
  std::atomic<std::int32_t> resourcePercent{0};
  std::atomic<std::int32_t> imagesDone{0};
  std::atomic<std::int32_t> resourceFilesDone{0};
};

// The folder of a resource key (W\pe, W\upgrades, W\driver, or "x64"/"x86" beside the program's
// folder); empty for a key the table does not name.
std::wstring ResourceFolderOf(const std::string& key, const std::wstring& workspace);

// What tells the two workflows' downloads apart; the rest (attempts, resume, digests, the space
// rules: a resource needs size - received + 1 GiB, the P2SP route mirror_size + 1 GiB, the HTTP
// route what is still to come + 1 GiB) is the same for both.
struct DownloadRoad {
  // Written in front of every failure line of the resources and of the image.
  const wchar_t* resourceLogPrefix = L"[在线资源]";
  const wchar_t* imageLogPrefix = L"[在线系统镜像]";
  // The folder table: the folder of a key, empty for a key without a rule.
  std::function<std::wstring(const std::string& key, const std::wstring& workspace)> folderOf = ResourceFolderOf;
  // Connect time-out of every file transfer.
  std::int32_t fileConnectTimeoutMs = 3000;
  // The code handed to IDownloadErrorSink::ShowError when the network is gone.
  int networkErrorCode = 11;
  // The Wi-Fi profiles are exported into W\wifi_backup once the set is in (the online flow's
  // restore needs them).
  bool backupWifiProfiles = true;
  // Shown when the free figure of a short transfer cannot be read; null: the phase's own failure
  // text.
  const wchar_t* unreadableSpaceText = nullptr;
};

// The online renew road (the defaults) and the USB-disk road: prefixes "[U盘资源]" and
// "[U盘系统镜像]", the USB PE keys only (UDiskResourceFolderOf), the network panel 3, no Wi-Fi
// export, "资源下载失败，请重试！" for an unreadable free figure.
DownloadRoad OnlineRoad();
DownloadRoad UDiskRoad();
// The USB-disk folder table: ResourceFolderOf without the online PE keys.
std::wstring UDiskResourceFolderOf(const std::string& key, const std::wstring& workspace);

// The PE keys of the two workflows by the PE-image flag.
std::string OnlinePeKey(bool pePlus);
std::string UDiskPeKey(bool pePlus);

struct DownloadWorkingSet;

// One chunk that has just reached its part file, as a write callback sees it.
struct SWrittenChunk {
  std::uint64_t done = 0;  // bytes the part holds now: the resume offset plus every byte received
  std::size_t length = 0;  // bytes of this chunk
  std::uint64_t size = 0;  // the file's whole size
};
// A workflow's write callback: keeps the step's progress for the chunk and says whether the
// transfer goes on (false ends it). Runs on the task's thread, inside the transfer.
using WriteChunkFunction = bool (*)(DownloadWorkingSet& set, const SWrittenChunk& chunk);

struct DownloadWorkingSet {
  DownloadRoad road;
  std::wstring workspace;  // W: "<L>:\$$Sandpiper$$"
  std::shared_ptr<task_scheduler::Context> context;  // state 1 cancels
  DownloadProgress* progress = nullptr;
  IDownloadErrorSink* errors = nullptr;
  ResourceMap resources;
  MultiFileProgress resourceProgress;  // file count = resources.size()
  SelectedSystemImageInfo image;
  // The write callbacks of a resource file's and of the image's transfers. Null: the transfer
  // goes on while the context is not cancelled, and no progress is kept.
  WriteChunkFunction writeResourceChunk = nullptr;
  WriteChunkFunction writeImageChunk = nullptr;
  // A transfer slower than this many bytes per second for this many seconds ends its attempt.
  std::int32_t lowSpeedBytesPerSecond = 1024;
  std::int32_t lowSpeedSeconds = 60;
  // A P2SP task whose byte count stays the same this long (on the process clock) ends its
  // attempt.
  std::int32_t p2spStallSeconds = 60;
};

// A file name a record may carry: one component of letters, digits, '.', '_' and '-', not "."
// or "..", at most 200 characters.
bool IsPlainResourceFileName(const std::string& name);

// The context of the set says stop (state 1).
bool IsCancelled(const DownloadWorkingSet& set);
// For the write callbacks: the chunk's file percent (done / size x 100, truncated), and the
// resource percent of the set's MultiFileProgress for it.
std::int64_t FilePercentOf(const SWrittenChunk& chunk);
void KeepResourcePercent(DownloadWorkingSet& set, const SWrittenChunk& chunk);

bool DownloadResourceSet(DownloadWorkingSet& set);
bool DownloadSystemImage(DownloadWorkingSet& set);

}  // namespace online_renew
