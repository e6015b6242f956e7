#pragma once
// The machine of the whole USB-disk renew runs: disk 0 the PC's disk with two NTFS volumes made by
// mkntfs and given their letters through the volume calls (tests/fixtures/NtfsVolumes.h): C: the
// system (active; the program folder of `[program] Path=`: "7z.exe" when the 7-Zip route is
// wanted, x64\ and x86\KitewingAppPE.exe, "vtmbr.dat", the account module) and D: the workspace;
// where this host cannot show NTFS volumes (no root, FUSE or loop devices) C: and D: are folder
// drives the machine declares NTFS instead. Disk 1 a sparse USB stick (Bus=usb, 8 GiB); the
// maker-api stand-in over TLS (the catalogue of the fixture set's one image, the resource
// records, the files, the P2SP tokens, the download log) and the real P2SP library stand-in
// (dk.dll); the program's USB-disk page on the test main window, its question and result boxes and
// the format dialog the real ones, each driven from inside its own loop (a PNG taken, then a click
// injected).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RUV/CBLLRegedit.h"
#include "Share/MainThreadDispatcher.h"
#include "Share/VTLogInit.h"
#include "UI/CustomTextDlg.h"
#include "UI/FormatTipDlg.h"
#include "UI/UDiskRenewDialogs.h"
#include "UI/UDiskRenewHandler.h"
#include "disk/DeviceHandles.h"
#include "Utility/TextConvert.h"
#include "net/XLDownloaderHelper.h"
#include "platform/core/Clock.h"
#include "platform/core/Machine.h"
#include "platform/disk/Disks.h"
#include "platform/disk/VolumeApi.h"
#include "platform/disk/VolumeFiles.h"
#include "platform/disk/Volumes.h"
#include "platform/fs/FileApi.h"
#include "standins/maker-api/Catalogue.h"
#include "standins/maker-api/LogRoutes.h"
#include "standins/maker-api/MakerApiServer.h"
#include "standins/maker-api/P2spTokenRoutes.h"
#include "standins/maker-api/ResourceInfo.h"
#include "standins/maker-api/TestCertificates.h"
#include "tests/UI/UDiskRenewPageFixture.h"
#include "tests/UI/UiFixture.h"
#include "tests/UI/e2e_udisk/UsbFixtureSet.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/NtfsVolumes.h"
#include "tests/fixtures/PatternBytes.h"
#include "tests/fixtures/RunTool.h"
#include "tests/fixtures/TestMainWindow.h"
#include "tests/platform/disk/DiskTestSupport.h"
#include "toolkit/render/PngCodec.h"
#include "uikit/SComboBoxEx.h"

namespace e2e_udisk {

constexpr char kE2eJsonKey[] = "E2eJsonKey0123456789abcdefgh";
constexpr char kE2eQueryKey[] = "E2eQueryKey0123456789abcdefABCDE";
constexpr std::uint64_t kE2eMiB = 1ull << 20;
constexpr std::uint64_t kE2eGiB = 1ull << 30;
constexpr std::uint64_t kStickBytes = 8 * kE2eGiB;
// Disk 0: C: at 1 MiB, D: right after it (both sparse).
constexpr std::uint64_t kSystemOffset = kE2eMiB;
constexpr std::uint64_t kSystemBytes = 2 * kE2eGiB;
constexpr std::uint64_t kWorkspaceOffset = kSystemOffset + kSystemBytes;
constexpr std::uint64_t kWorkspaceBytes = 9 * kE2eGiB + 64 * kE2eMiB;
constexpr std::uint64_t kPcDiskBytes = kWorkspaceOffset + kWorkspaceBytes + kE2eMiB;
// Folder drives declare this much room.
constexpr std::uint64_t kFolderDriveFreeBytes = 40 * kE2eGiB;
constexpr DWORD kStickDrive = 0x81;

// What a run's machine is like.
struct E2eMachineSpec {
  DWORD windowsMajor = 10;
  bool sevenZipInProgramFolder = true;  // "7z.exe" beside the program: the 7-Zip route
  bool folderDrives = false;  // C: and D: folder drives declared NTFS even where NTFS volumes can be shown
};

// The test main window with a look after every closure a worker ran on it (RunOnUiThread): the
// worker still waits in its call then, so what the look does comes before the worker's next step.
class E2eMainWindow : public sandpiper::test::TestMainWindow {
 public:
  using TestMainWindow::TestMainWindow;
  std::function<void()> afterUiCall;
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override {
    const BOOL handled = TestMainWindow::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, msgMapId);
    if (msg == WM_RUN_ON_UI_THREAD && afterUiCall) afterUiCall();
    return handled;
  }
};

class UsbRenewE2eTest : public uitest::UiTest {
 protected:
  // The fixture set is made once per test program (it takes a few seconds).
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  void SetUp() override;
  void TearDown() override;

  // The machine, its servers, the main window with the USB page shown (page 1).
  void MakeE2eMachine(const E2eMachineSpec& spec);
  void OpenWindow();
  void CloseWindow();

  // Serves the window, moving the fake clock 50 ms a round (not while `holdClock` is set), until
  // `done` holds or `seconds` of real time have passed; true when it holds.
  bool RunUntil(const std::function<bool()>& done, int seconds = 300);
  // A PNG of the main window as it shows now, "<NN>-<step>.png" in the test's output folder.
  void Snapshot(const std::string& step);
  void SnapshotOf(SOUI::SHostWnd& host, const std::string& step);
  std::filesystem::path OutputDir() const;

  SOUI::SWindow* InUsbPage(const std::wstring& name);
  int WorkTab() { return page->GetWorkTabIndex(); }
  // Clicks a named window of the USB page (injected input) and serves the window meanwhile.
  void ClickInPage(const wchar_t* name);

  // Volumes of the USB stick: the letters go (what was written is put into the volumes); C: and
  // D: stay as they are.
  void DetachStick();
  // C: and D: are NTFS volumes of disk 0 (else folder drives).
  bool NtfsDrives() const { return ntfs; }
  // The host folder that shows a drive letter ("C", "D").
  static std::filesystem::path DriveHost(wchar_t letter);
  // C:'s or D:'s bytes as a read-only loop device for ntfs-3g's tools. D: is let go by its letter
  // first (its server writes everything out and ends); C: stays in use (the program's folder,
  // the account module) and only its writes are flushed, so the tools need their --force.
  std::unique_ptr<sandpiper::test::LoopDevice> VolumeBytes(wchar_t letter);
  // The letters of the machine are exactly these.
  void ExpectLetters(const std::string& letters);
  std::string Sfdisk() const { return sandpiper::test::MustRun({"sfdisk", "-d", stick.string()}); }
  // Byte offsets of the stick's partitions, as sfdisk reads the table.
  std::vector<std::uint64_t> PartitionOffsets() const;
  std::string At(std::uint64_t offset) const { return stick.string() + "@@" + std::to_string(offset); }

  static std::unique_ptr<UsbFixtureSet> fixtureSet;
  static std::filesystem::path fixtureFolder;
  static UsbFixtureInputs fixtureInputs;

  E2eMachineSpec machineSpec;
  std::shared_ptr<sandpiper::test::FakeClock> clock;
  std::unique_ptr<platform::ScopedClock> scopedClock;
  makerapi::SCertificateFiles certs;
  std::unique_ptr<makerapi::CMakerApiServer> server;
  std::unique_ptr<makerapi::CLogService> logs;
  std::unique_ptr<makerapi::CP2spTokenService> tokens;
  std::unique_ptr<makerapi::CResourceInfoEndpoint> resources;
  std::unique_ptr<makerapi::CCatalogueEndpoint> catalogue;
  std::filesystem::path stick;
  std::filesystem::path pcDisk;
  std::filesystem::path programDir;
  bool ntfs = false;
  std::filesystem::path startFolder;  // the process's folder before the machine's program folder
  // RunUntil leaves the fake clock alone while this is set (a test's step that takes real time).
  std::atomic<bool> holdClock{false};

  std::unique_ptr<UDiskRenewHandler> page;
  std::unique_ptr<E2eMainWindow> window;
  // Every box the select page asked for, and the answers given (the default: confirm).
  std::vector<UDiskTextBox> boxes;
  std::vector<UDiskFormatResult> formats;
  // Runs inside the loop of box n (1 the first since the window opened) before it is answered.
  std::function<void(std::size_t n)> whileBoxOpen;
  int snapshots = 0;
  bool libraryStarted = false;
};

}  // namespace e2e_udisk
