#pragma once
// FormatTipDlg: repartitions and formats one USB disk while a small bar says
// "正在格式化U盘[E:F:14.45GB]，请勿移动U盘设备" with one, two, three dots (timer 57, every 500 ms).
// It has no buttons: the worker task "FORMAT_DEVICE" ends the dialog with 1 when it succeeded and
// 2 when a step failed (100 when the dialog stack closes it first); Escape and the window's close
// do nothing while the worker runs. Read the error code and the two drive letters after DoModal
// has returned.
//
// Layouts made (MBR, partitions aligned to 32768 bytes):
//   single: a boot disk for a small image on Windows major version 6: one FAT32 "U盘" partition
//     from 1 MiB, not active; the PE letter is the data letter;
//   two partitions otherwise (every clean too): "EFI System Partition" (FAT, "VeltrimPE") and an
//     active "Main Data Partition" (FAT32, or NTFS for a large image; "Veltrim重装").
// The PE partition (the single layout's only one) gets the boot record that loads BOOTMGR and
// carries our boot-code mark, which our secondary boot record starts first. Boot code needs
// 512-byte sectors: a boot disk with other sectors is refused before anything is written
// (GetUnbootableSectorSize says why), and a clean of such a disk writes no boot code at all.
//
// The worker touches only a disk that the USB enumeration lists now with the record's drive
// index and instance id (another disk at that index ends with 55), has the plan checked before
// the first write, holds the disk layer's lock (LockDiskOperations) from its first disk call to
// its last, and releases every handle it opened (unlock, close) on every path.
//
// The destructor stops the scheduler, which waits for the worker (it does not stop early) while
// serving the messages the worker sends to this thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Share/TaskScheduler.h"
#include "UI/EasyDlgBase.h"
#include "disk/DriveLayout.h"
#include "disk/PartitionTables.h"
#include "disk/UsbDevices.h"

// The disk layer's calls the worker makes, each replaceable so that a test can make one of them
// fail while the others act on the disk image (the defaults are the disk layer's own).
struct FormatDiskCalls {
  std::function<BOOL(std::vector<DriveDeviceInfo>&)> enumerateDevices;
  std::function<BOOL(DWORD, const UsbFormatPlan&)> checkPlan;
  std::function<HANDLE(DWORD, BOOL, BOOL, BOOL)> openPhysicalDrive;
  std::function<HANDLE(DWORD, std::uint64_t, BOOL, BOOL, BOOL)> openPartitionVolume;
  std::function<BOOL(HANDLE, DWORD, std::uint64_t, DWORD, BOOL)> eraseDiskEdges;
  std::function<BOOL(HANDLE)> resetDriveLayout;
  std::function<BOOL(HANDLE, DriveLayoutInfo*, std::int64_t, DWORD, DWORD, DWORD)> createSingleDataPartition;
  std::function<BOOL(HANDLE, DriveLayoutInfo*, std::int64_t, DWORD, DWORD, DWORD)> createEspAndDataPartitions;
  std::function<BOOL(DWORD, std::uint64_t)> waitForPartitionVolume;
  std::function<BOOL(DWORD, const DriveLayoutInfo&, std::uint64_t, DWORD, WORD, const char*, DWORD)> formatPartition;
  std::function<BOOL(HANDLE, const DriveLayoutInfo&, int)> writeLoaderBootRecord;
  std::function<BOOL(HANDLE, const DriveLayoutInfo*, DWORD, DWORD)> writeMasterBootRecord;
  std::function<DWORD(HANDLE, const DriveLayoutInfo*, DWORD)> writeSecondaryBootRecord;
  std::function<char()> findUnusedDriveLetter;
  std::function<BOOL(const char*, const char*)> mountPartitionVolume;

  // The disk layer's own calls.
  static FormatDiskCalls DiskLayer();
};

class FormatTipDlg : public EasyDlgBase {
 public:
  static constexpr UINT_PTR kTipTimerId = 57;
  static constexpr UINT kTipTimerMs = 500;
  static constexpr BYTE kNoDriveLetter = 255;
  static constexpr DWORD kClusterSize = 32768;
  static constexpr std::int64_t kAlignment = 32768;
  static constexpr WORD kFileSystemFat = 0;
  static constexpr WORD kFileSystemFat32 = 1;
  static constexpr WORD kFileSystemNtfs = 2;
  static constexpr DWORD kFlagsPe = 0x10002;
  static constexpr DWORD kFlagsData = 0x30003;
  static constexpr DWORD kFlagsSingle = 0x10003;
  static constexpr const char* kPeLabel = "VeltrimPE";
  static constexpr const char* kDataLabel = "Veltrim重装";
  static constexpr const char* kSingleLabel = "U盘";

  // (device, true, large) for a boot disk, (device, false, false) for a clean.
  FormatTipDlg(const DriveDeviceInfo& device, bool makeBootDisk, bool largeImage);
  ~FormatTipDlg() override;

  int OnInitDialog(SOUI::SDlgBase* dialog, HWND focus, LPARAM param) override;
  int OnClose() override { return 1; }
  void OnDestroy() override {}
  int OnConfirm() override { return 1; }
  int OnCancel() override { return 1; }
  std::int64_t OnCreate(CREATESTRUCTW*) override { return 0; }
  void OnTimer(UINT_PTR id) override;
  // 1 when the worker succeeded, 2 when it failed, 100 from the dialog stack.
  std::int64_t DoModal(HWND parent) override;

  DWORD GetErrorCode() const { return errorCode_.load(); }
  // The disk's sector size when a boot disk was refused for it (boot code needs 512-byte
  // sectors); 0 otherwise.
  DWORD GetUnbootableSectorSize() const { return unbootableSectorSize_.load(); }
  BYTE GetPeDriveLetter() const { return peDriveLetter_.load(); }
  BYTE GetDataDriveLetter() const { return dataDriveLetter_.load(); }

  // Advances the dots and shows the text.
  void UpdateTipText();
  // "E:F:" of the record's letters, upper case, in the record's order.
  static std::wstring LetterPairs(const std::vector<char>& letters);
  // The single layout: a boot disk for an image under 4 GiB on Windows major version 6.
  static bool UsesSingleLayout(bool makeBootDisk, bool largeImage, DWORD windowsMajor);

 protected:
  // The worker's disk calls (tests replace one before DoModal).
  FormatDiskCalls& DiskCalls() { return calls_; }
  // The body of "FORMAT_DEVICE".
  std::int32_t FormatDevice(const std::shared_ptr<task_scheduler::Context>& context);

 private:
  // Keeps the first failure's code.
  void Fail(DWORD code);

  SOUI::SDlgBase* host_ = nullptr;
  DriveDeviceInfo device_;
  std::wstring dots_;
  std::unique_ptr<task_scheduler::Scheduler> scheduler_;
  // Written by the worker only; atomic because a dialog the stack closed returns before the
  // worker has ended.
  std::atomic<DWORD> errorCode_{0};
  std::atomic<DWORD> unbootableSectorSize_{0};
  bool makeBootDisk_ = false;
  bool largeImage_ = false;
  std::atomic<BYTE> peDriveLetter_{kNoDriveLetter};
  std::atomic<BYTE> dataDriveLetter_{kNoDriveLetter};
  FormatDiskCalls calls_;
};
