#include "UI/FormatTipDlg.h"

#include <algorithm>
#include <cctype>

#include "Share/Log.h"
#include "Utility/DataSize.h"
#include "Utility/ScopeGuard.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityProcess.h"
#include "bootrecord/diag.h"
#include "disk/DeviceHandles.h"
#include "disk/DiskOperationLock.h"
#include "disk/UsbBootRecords.h"
#include "disk/VolumeFormat.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/disk/DiskIoctl.h"
#include "platform/fs/FileApi.h"

using namespace SOUI;

namespace {

constexpr DWORD kErrorDevNotExist = 55;    // ERROR_DEV_NOT_EXIST
constexpr DWORD kErrorOpenFailed = 110;    // ERROR_OPEN_FAILED
constexpr DWORD kErrorIoDevice = 1117;     // ERROR_IO_DEVICE
constexpr DWORD kErrorWriteFault = 29;     // ERROR_WRITE_FAULT
constexpr DWORD kPauseBeforePeFormatMs = 500;
constexpr DWORD kPauseBeforeDataFormatMs = 2000;
constexpr DWORD kPauseBeforeLettersMs = 1000;

// A drive or volume handle of the worker: unlocked and closed when the scope ends or when it is
// let go earlier. Null and invalid handles are left alone.
class HeldDiskHandle {
 public:
  HeldDiskHandle() = default;
  HeldDiskHandle(const HeldDiskHandle&) = delete;
  HeldDiskHandle& operator=(const HeldDiskHandle&) = delete;
  ~HeldDiskHandle() { Release(); }

  void Hold(HANDLE handle) {
    Release();
    handle_ = handle;
  }
  HANDLE Get() const { return handle_; }
  bool Invalid() const { return handle_ == INVALID_HANDLE_VALUE; }
  void Release() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      DWORD size = 0;
      platform::DeviceIoControl(handle_, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &size, nullptr);
      platform::CloseHandle(handle_);
    }
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace

FormatDiskCalls FormatDiskCalls::DiskLayer() {
  FormatDiskCalls c;
  c.enumerateDevices = [](std::vector<DriveDeviceInfo>& devices) { return EnumerateDriveDevices(devices); };
  c.checkPlan = CheckUsbFormatPlan;
  c.openPhysicalDrive = OpenPhysicalDrive;
  c.openPartitionVolume = OpenPartitionVolume;
  c.eraseDiskEdges = EraseDiskEdges;
  c.resetDriveLayout = ResetDriveLayout;
  c.createSingleDataPartition = CreateSingleDataPartition;
  c.createEspAndDataPartitions = CreateEspAndDataPartitions;
  c.waitForPartitionVolume = WaitForPartitionVolume;
  c.formatPartition = FormatDataPartition;
  c.writeLoaderBootRecord = WriteBootmgrPartitionBootRecord;
  c.writeMasterBootRecord = WriteMasterBootRecord;
  c.writeSecondaryBootRecord = WriteSecondaryBootRecord;
  c.findUnusedDriveLetter = FindUnusedDriveLetter;
  c.mountPartitionVolume = MountPartitionVolume;
  return c;
}

FormatTipDlg::FormatTipDlg(const DriveDeviceInfo& device, bool makeBootDisk, bool largeImage)
    : EasyDlgBase(L"LAYOUT:XML_FORMAT_TIP"),
      device_(device),
      scheduler_(task_scheduler::MakeTaskScheduler()),
      makeBootDisk_(makeBootDisk),
      largeImage_(largeImage),
      calls_(FormatDiskCalls::DiskLayer()) {}

FormatTipDlg::~FormatTipDlg() {
  // Waits for the worker (it does not stop early) while serving what it sends to this thread:
  // the scheduler joins its workers through platform::WaitSignal.
  scheduler_->Stop();
  scheduler_.reset();
}

std::int64_t FormatTipDlg::DoModal(HWND parent) { return EasyDlgBase::DoModal(parent); }

int FormatTipDlg::OnInitDialog(SDlgBase* dialog, HWND, LPARAM) {
  host_ = dialog;
  dialog->SetTimer(kTipTimerId, kTipTimerMs);
  UpdateTipText();
  const auto posted =
      scheduler_->PostTask("FORMAT_DEVICE", [this](const std::shared_ptr<task_scheduler::Context>& context) {
        return FormatDevice(context);
      });
  // The format cannot be stopped half-way: the dialog stays until the worker ends it, so that
  // its caller reads the worker's own result.
  if (posted.code == task_scheduler::SchedulerResult::kNoneError) dialog->HoldUserClose(true);
  return 0;
}

void FormatTipDlg::OnTimer(UINT_PTR id) {
  if (id == kTipTimerId) UpdateTipText();
}

std::wstring FormatTipDlg::LetterPairs(const std::vector<char>& letters) {
  std::wstring text;
  for (char letter : letters) {
    text += static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(letter)));
    text += L':';
  }
  return text;
}

bool FormatTipDlg::UsesSingleLayout(bool makeBootDisk, bool largeImage, DWORD windowsMajor) {
  return makeBootDisk && !largeImage && windowsMajor == 6;
}

void FormatTipDlg::UpdateTipText() {
  dots_ += L".";
  if (dots_.size() > 3) dots_ = L".";
  if (!host_) return;
  const std::wstring text = L"正在格式化U盘[" + LetterPairs(device_.Letters) +
                            Utility::SizeInUnits(device_.Size).ToAutoDataSize().ToStringW(2) +
                            L"]，请勿移动U盘设备" + dots_;
  if (SWindow* tip = host_->FindChildByName(L"text_show_tip"))
    tip->SetWindowText(text);
  else
    LOG_ERROR(L"FormatTipDlg::UpdateTipText,the layout has no text_show_tip");
}

void FormatTipDlg::Fail(DWORD code) {
  DWORD none = 0;
  errorCode_.compare_exchange_strong(none, code);
}

std::int32_t FormatTipDlg::FormatDevice(const std::shared_ptr<task_scheduler::Context>&) {
  // However the body ends, the dialog ends with 2 after a failure and 1 otherwise (at once when
  // its window is gone already). It runs after the handles and the disk lock were let go.
  ScopeGuard end([this] {
    RunUiTask([this] {
      GetCommonDialog().EndDialog(errorCode_.load() != 0 ? kEasyDlgCancel : kEasyDlgConfirm);
      LOG_TRACE(L"===END=== 格式化弹窗结束 ===END===");
    });
  });
  const auto diskLock = LockDiskOperations();
  const std::wstring displayName = Utf8ToWide(device_.DisplayName);
  LOG_TRACE(L"===BEGIN=== 进入格式化弹窗 ===BEGIN=== ");
  LOG_TRACE(L"正在对设备进行一系列操作，设备：{}", displayName);

  // Logs the failure's line, keeps its code and ends the task.
  auto failed = [this](DWORD code, const wchar_t* line) {
    LOG_ERROR(L"{}", line);
    Fail(code);
    return 0;
  };
  const DWORD drive = device_.DriveIndex;
  DriveLayoutInfo layout{};
  const WORD dataFileSystem = largeImage_ ? kFileSystemNtfs : kFileSystemFat32;
  char peRoot[] = "?:\\";
  char dataRoot[] = "?:\\";

  // The disk must still be there, and be the same disk: the index alone may name another disk
  // plugged in since.
  std::vector<DriveDeviceInfo> devices;
  calls_.enumerateDevices(devices);
  const bool listed = std::any_of(devices.begin(), devices.end(), [&](const DriveDeviceInfo& d) {
    return d.DriveIndex == drive && d.Id == device_.Id;
  });
  if (!listed) {
    LOG_ERROR(L"无法找到该设备：{}", displayName);
    Fail(kErrorDevNotExist);
    return 0;
  }

  const bool single = UsesSingleLayout(makeBootDisk_, largeImage_, Utility::GetOsMajorVersion());
  UsbFormatPlan plan;
  plan.espAndData = !single;
  plan.alignment = kAlignment;
  plan.style = kPartitionStyleMbr;
  plan.dataFileSystemIndex = dataFileSystem;
  plan.clusterSize = kClusterSize;
  plan.bootCode = makeBootDisk_;
  if (!calls_.checkPlan(drive, plan)) {
    const DWORD refusal = platform::GetLastError();
    LOG_ERROR(L"该设备无法按所选方式格式化：{}", Utf8ToWide(std::string(GetLastErrorText())));
    // A boot disk needs 512-byte sectors: keep the disk's own size, so that the user is told why.
    DriveLayoutInfo geometry{};
    if (refusal == ERROR_NOT_SUPPORTED && ReadDriveGeometryInfo(drive, &geometry) &&
        geometry.SectorSize != kBootSectorSize) {
      unbootableSectorSize_ = geometry.SectorSize;
      LOG_ERROR(L"该U盘扇区大小为{}字节，无法制作启动盘", geometry.SectorSize);
    }
    Fail(refusal != 0 ? refusal : kErrorIoDevice);
    return 0;
  }

  // Take the disk over.
  HeldDiskHandle disk;
  HeldDiskHandle volume;
  auto openFailed = [&] { return failed(kErrorOpenFailed, L"打开驱动器句柄失败!"); };
  disk.Hold(calls_.openPhysicalDrive(drive, FALSE, TRUE, TRUE));
  if (disk.Invalid()) return openFailed();
  ReleaseDriveLetters(drive, TRUE);
  disk.Release();
  DeletePartitionsVds(drive, 0);
  ReadDriveLayoutInfo(drive, &layout);
  disk.Hold(calls_.openPhysicalDrive(drive, FALSE, TRUE, TRUE));
  if (disk.Invalid()) return openFailed();
  UpdateDiskProperties(disk.Get());
  volume.Hold(calls_.openPartitionVolume(drive, 0, TRUE, FALSE, FALSE));
  if (volume.Invalid()) return openFailed();
  if (volume.Get() != nullptr && !DismountVolumeHandle(volume.Get())) LogPrintf("Trying to continue regardless...");
  if (!calls_.eraseDiskEdges(disk.Get(), layout.FirstDataSector, static_cast<std::uint64_t>(layout.DiskSize),
                             layout.SectorSize, TRUE) ||
      !calls_.resetDriveLayout(disk.Get()))
    return failed(kErrorIoDevice, L"初始化清理驱动器失败!");
  LOG_TRACE(L"正在创建分区...");
  const auto create = single ? calls_.createSingleDataPartition : calls_.createEspAndDataPartitions;
  if (!create(disk.Get(), &layout, kAlignment, kPartitionStyleMbr, dataFileSystem, 0))
    return failed(kErrorIoDevice, L"创建分区失败!");
  volume.Release();
  disk.Release();
  // Boot code starts only from 512-byte sectors: a clean of a disk with other sectors writes none
  // (no boot record of the PE partition, no MBR code, no SBR).
  const bool bootCode = makeBootDisk_ || layout.SectorSize == kBootSectorSize;
  if (!bootCode) LOG_TRACE(L"U盘扇区大小为{}字节，清空U盘不写入引导代码", layout.SectorSize);

  // A format that failed because the stick was pulled or cut short under it (its writes fail
  // at once, nothing is written past its end): that is the lost device, not a bad format.
  auto formatFailed = [&](const wchar_t* line) {
    bool lost = platform::GetLastError() == ERROR_DEVICE_NOT_CONNECTED;
    if (!lost) {
      std::vector<DriveDeviceInfo> now;
      calls_.enumerateDevices(now);
      lost = std::none_of(now.begin(), now.end(), [&](const DriveDeviceInfo& d) {
        return d.DriveIndex == drive && d.Id == device_.Id && (device_.Size == 0 || d.Size == device_.Size);
      });
    }
    if (lost) {
      LOG_ERROR(L"无法找到该设备：{}", displayName);
      Fail(kErrorDevNotExist);
    }
    return failed(kErrorIoDevice, line);
  };

  const std::uint64_t peOffset = layout.Partition[0].Offset;
  const std::uint64_t dataOffset = single ? peOffset : layout.Partition[1].Offset;

  // The PE partition's boot record loads BOOTMGR and carries our mark.
  auto writeLoader = [&](WORD fileSystem) {
    HeldDiskHandle pe;
    pe.Hold(calls_.openPartitionVolume(drive, peOffset, TRUE, TRUE, FALSE));
    if (pe.Get() == nullptr || pe.Invalid() || !calls_.writeLoaderBootRecord(pe.Get(), layout, fileSystem))
      return failed(kErrorIoDevice, L"写入PE分区引导记录失败!") != 0;
    return true;
  };
  auto writeBootRecords = [&] {
    if (!calls_.writeMasterBootRecord(disk.Get(), &layout, kBootRecordModeStandard, dataFileSystem))
      return failed(kErrorWriteFault, L"写入MBR失败！") != 0;
    const DWORD sbr = calls_.writeSecondaryBootRecord(disk.Get(), &layout, kBootRecordModeStandard);
    if (sbr != 0) {
      platform::SetLastError(sbr);
      LOG_ERROR(L"写入SBR失败，原因：{}", Utf8ToWide(std::string(GetLastErrorText())));
      Fail(sbr);
      return false;
    }
    return true;
  };
  // Gives the volume the next free letter; false (the letter stored anyway) when none is free or
  // the mount fails.
  auto mount = [&](const std::string& volumeName, char* root, std::atomic<BYTE>& letter) {
    const char free = calls_.findUnusedDriveLetter();
    letter = static_cast<BYTE>(free);
    if (free == 0) return false;
    root[0] = free;
    return calls_.mountPartitionVolume(root, volumeName.c_str()) != 0;
  };

  if (single) {
    LOG_TRACE(L"正在格式化主数据分区...");
    platform::Sleep(kPauseBeforeDataFormatMs);
    calls_.waitForPartitionVolume(drive, 0);
    if (!calls_.formatPartition(drive, layout, peOffset, kClusterSize, kFileSystemFat32, kSingleLabel,
                                kFlagsSingle))
      return formatFailed(L"格式化主分区失败!");
    if (!writeLoader(kFileSystemFat32)) return 0;
    LOG_TRACE(L"正在写入MBR/SBR...");
    disk.Hold(calls_.openPhysicalDrive(drive, FALSE, TRUE, TRUE));
    if (disk.Invalid()) return openFailed();
    if (!writeBootRecords()) return 0;
    disk.Release();
    LOG_TRACE(L"重新分配盘符中...");
    platform::Sleep(kPauseBeforeLettersMs);
    calls_.waitForPartitionVolume(drive, 0);
    disk.Hold(calls_.openPhysicalDrive(drive, TRUE, TRUE, FALSE));
    if (disk.Invalid()) return openFailed();
    calls_.waitForPartitionVolume(drive, 0);
    const std::string name = GetPartitionVolumeName(drive, peOffset, TRUE);
    ReleaseDriveLetters(drive, TRUE);
    if (!mount(name, dataRoot, dataDriveLetter_))
      return failed(kErrorIoDevice, L"挂载卷失败!");
    UpdateDiskProperties(disk.Get());
    peDriveLetter_ = dataDriveLetter_.load();
    return 0;
  }

  LOG_TRACE(L"正在格式化PE分区....");
  platform::Sleep(kPauseBeforePeFormatMs);
  calls_.waitForPartitionVolume(drive, 0);
  if (!calls_.formatPartition(drive, layout, peOffset, kClusterSize, kFileSystemFat, kPeLabel, kFlagsPe))
    return formatFailed(L"格式化PE分区失败!");
  if (bootCode && !writeLoader(kFileSystemFat)) return 0;
  LOG_TRACE(L"正在格式化主数据分区....");
  platform::Sleep(kPauseBeforeDataFormatMs);
  // The volume of the partition about to be formatted.
  calls_.waitForPartitionVolume(drive, dataOffset);
  if (!calls_.formatPartition(drive, layout, dataOffset, kClusterSize, dataFileSystem, kDataLabel, kFlagsData))
    return formatFailed(L"格式化主分区失败!");
  LOG_TRACE(L"重新分配盘符中...");
  disk.Hold(calls_.openPhysicalDrive(drive, TRUE, TRUE, FALSE));
  if (disk.Invalid()) return openFailed();
  if (bootCode && !writeBootRecords()) return 0;
  calls_.waitForPartitionVolume(drive, 0);
  const std::string peName = GetPartitionVolumeName(drive, peOffset, TRUE);
  const std::string dataName = GetPartitionVolumeName(drive, dataOffset, TRUE);
  ReleaseDriveLetters(drive, TRUE);
  if (!mount(peName, peRoot, peDriveLetter_))
    return failed(kErrorIoDevice, L"挂载PE分区卷失败！");
  if (!mount(dataName, dataRoot, dataDriveLetter_))
    return failed(kErrorIoDevice, L"挂载主分区卷失败！");
  UpdateDiskProperties(disk.Get());
  return 0;
}
