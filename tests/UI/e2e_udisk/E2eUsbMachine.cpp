/*
 * Builds, drives and tears down a simulated PC for end-to-end runs of the USB-disk renew page.
 * SetUpTestSuite makes the fixture set once into a per-process temporary folder, and every test
 * after that shares it. SetUp installs a fake clock, then MakeE2eMachine starts the TLS maker-api
 * server over that folder, writes machine.ini with the server's address, builds disk 0 (NTFS
 * volumes or folder drives) and the empty stick, fills C:'s program folder and starts the P2SP
 * library. OpenWindow shows the page with its text and format dialogs run for real and recorded.
 * RunUntil then serves the window until a condition holds, and TearDown undoes everything in a
 * fixed order.
 */
#include "tests/UI/e2e_udisk/E2eUsbMachine.h"

#include <unistd.h>

#include "UI/PeWallpapers.h"
#include "net/AccountModuleBridge.h"
#include "platform/fs/MountTable.h"
#include "platform/fs/PathMap.h"
#include "platform/fs/Volume.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace e2e_udisk {

namespace fs = std::filesystem;
using sandpiper::test::MustRun;

// Suite-wide state shared by every test of the fixture; SetUpTestSuite fills it and
// TearDownTestSuite frees it.
std::unique_ptr<UsbFixtureSet> UsbRenewE2eTest::fixtureSet;
fs::path UsbRenewE2eTest::fixtureFolder;
UsbFixtureInputs UsbRenewE2eTest::fixtureInputs;

namespace {

// A question or result box of the select page, run for real: its picture taken, `whileOpen` run
// (when set), then its confirm button (or, for a one-button box, that button) clicked from inside
// its loop.
INT_PTR RunDrivenTextBox(const UDiskTextBox& box, HWND parent, const std::function<void(SOUI::SHostWnd&)>& snapshot,
                         const std::function<void()>& whileOpen) {
  uitest::Driven<CustomTextDlg> dlg(box.title, box.confirm, box.cancel, box.width, box.height);
  FillTextBox(dlg, box);
  dlg.WhenShown([snapshot, whileOpen](uitest::Driven<CustomTextDlg>& d) {
    // Painting before the snapshot makes sure the picture shows the laid-out box rather than an
    // unpainted surface.
    d.GetCommonDialog().UpdateWindow();
    snapshot(d.GetCommonDialog());
    if (whileOpen) whileOpen();
    // The click ends the modal loop, so DoModal below returns only after the snapshot and
    // `whileOpen` have run.
    uitest::Click(d.GetCommonDialog(), L"btn_confirm");
  });
  return static_cast<INT_PTR>(dlg.DoModal(parent));
}

}  // namespace

void UsbRenewE2eTest::SetUpTestSuite() {
  // The process id in the folder name keeps test programs that run at the same time from sharing
  // one fixture folder.
  fixtureFolder = fs::temp_directory_path() / ("sandpiper-e2e-udisk-" + std::to_string(::getpid()));
  fixtureInputs.biosLoader = fs::path(SANDPIPER_BOOT_TEST_BINS) / "loader.bin";
#ifdef SANDPIPER_EFI_MARKER
  fixtureInputs.efiProgram = SANDPIPER_EFI_MARKER;
#endif
  // The set's files land in fixtureFolder, which MakeE2eMachine later serves under /files/ and
  // /mirror/.
  fixtureSet = std::make_unique<UsbFixtureSet>(MakeUsbFixtureSet(fixtureFolder, fixtureInputs));
}

void UsbRenewE2eTest::TearDownTestSuite() {
  // The set is freed before its folder is removed; the error_code overload keeps a failed removal
  // from throwing during teardown.
  fixtureSet.reset();
  std::error_code ec;
  fs::remove_all(fixtureFolder, ec);
}

void UsbRenewE2eTest::SetUp() {
  UiTest::SetUp();
  app->RegisterWindowClass<SOUI::SListBoxEx>();
  app->RegisterWindowClass<SOUI::SComboBoxEx>();
  // The fake clock is installed for the whole test through ScopedClock, and TearDown resets it
  // only after everything else that may read the clock.
  clock = std::make_shared<sandpiper::test::FakeClock>();
  scopedClock = std::make_unique<platform::ScopedClock>(clock);
  // The P2SP library and the servers work on real threads; a poll on the fake clock gives them a
  // moment of real time.
  clock->beforeSleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  // The output folder is emptied at each start, so the numbered pictures and log.txt come from
  // this run only.
  fs::remove_all(OutputDir());
  fs::create_directories(OutputDir());
  // Kept so that TearDown can restore the folder that MakeE2eMachine changes to C:'s program
  // folder.
  startFolder = fs::current_path();
}

void UsbRenewE2eTest::TearDown() {
  // The window and page go first so that nothing calls into the library, the volumes or the server
  // while those are being released.
  CloseWindow();
  // The program's log stays with the pictures.
  if (log) std::ofstream(OutputDir() / "log.txt", std::ios::binary) << log->Text();
  // uninit is called only when Init succeeded; a failed ASSERT in MakeE2eMachine leaves
  // libraryStarted false.
  if (libraryStarted) {
    if (auto functions = XLDownloaderHelper::Functions()) functions->uninit();
  }
  XLDownloaderHelper::SetFunctionsForTests(std::nullopt);
  XLDownloaderHelper::ForgetLoginTokenForTests();
  // The process leaves C:'s folder and lets go of the account module mapped from it, so that the
  // volume can go (a file still mapped keeps it busy: its removal then waits in vain).
  std::error_code ec;
  fs::current_path(startFolder, ec);
  AccountModuleBridge::Release();
  platform::disk::DetachAllVolumeFiles();
  if (server) server->Stop();
  CBLLRegedit::SetEnablePePlus(false);
  scopedClock.reset();
  UiTest::TearDown();
}

fs::path UsbRenewE2eTest::OutputDir() const {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // Parameterised tests have '/' in their names, e.g. "P/Suite.Run/0"; that name becomes the
  // single folder "P_Suite.Run_0".
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return fs::path(SANDPIPER_E2E_OUTPUT_DIR) / name;
}

void UsbRenewE2eTest::MakeE2eMachine(const E2eMachineSpec& spec) {
  machineSpec = spec;
  // The servers first: machine.ini names their address.
  certs = makerapi::MakeCaAndServerCertificate(machine->Root() / "tls");
  server = std::make_unique<makerapi::CMakerApiServer>();
  logs = std::make_unique<makerapi::CLogService>(makerapi::SSigningKeys{"", kE2eQueryKey});
  tokens = std::make_unique<makerapi::CP2spTokenService>(makerapi::SSigningKeys{"(json recipe unused)", kE2eQueryKey});
  // All three prefixes serve the same fixture folder, so any fixture file can be reached under
  // each of them.
  server->ServeFolder("/files/", fixtureFolder);
  server->ServeFolder("/mirror/downs-win-ph9dhk/", fixtureFolder);
  server->ServeFolder("/mirror/", fixtureFolder);
  // This route is the ReachabilityUrl written into machine.ini below.
  server->Route("GET", "/probe", [](const makerapi::SApiRequest&, makerapi::SApiReply& reply) {
    reply.SetText(200, "up");
  });
  logs->Install(*server);
  tokens->Install(*server);
  // Records and catalogue name the server's address, known once it listens: the routes answer
  // from tables filled right after the start.
  resources = std::make_unique<makerapi::CResourceInfoEndpoint>("{}");
  resources->Install(*server, makerapi::SSigningKeys{kE2eJsonKey, kE2eQueryKey});
  catalogue = std::make_unique<makerapi::CCatalogueEndpoint>("{}");
  catalogue->Install(*server, makerapi::SSigningKeys{kE2eJsonKey, kE2eQueryKey});
  server->StartTls({certs.serverCertificate, certs.serverKey});
  const std::string base = server->BaseUrl();
  // The records and the catalogue carry `base`, so they can only be filled after StartTls has
  // given the server its address.
  for (const auto& [key, file] : fixtureSet->byKey) resources->SetRecord(key, fixtureSet->RecordJson(key, base));
  catalogue->SetCatalogue(fixtureSet->CatalogueJson(base, fixtureInputs));

  // NTFS volumes are used only when the spec does not ask for folder drives and the host can show
  // such volumes.
  ntfs = !spec.folderDrives && sandpiper::test::NtfsLettersAvailable();
  std::ostringstream ini;
  ini << "[program]\nPath=C:\\Program Files\\Sandpiper\\Sandpiper.exe\n";
  if (ntfs) {
    ini << "[disk.0]\nImage=disks/pc.img\n";
  } else {
    // Each folder drive declares 80 GiB in total with 40 GiB free, i.e. twice
    // kFolderDriveFreeBytes and kFolderDriveFreeBytes.
    for (const char* letter : {"C", "D"})
      ini << "[drive." << letter << "]\nType=fixed\nFileSystem=NTFS\nTotalBytes=" << 2 * kFolderDriveFreeBytes
          << "\nFreeBytes=" << kFolderDriveFreeBytes << "\n";
  }
  ini << "[disk.1]\nImage=disks/usb.img\nBus=usb\nRemovable=1\nVendor=SanDisk\nProduct=Cruzer\n"
      << "[maker]\nJsonSignKey=" << kE2eJsonKey << "\nQuerySignKey=" << kE2eQueryKey << "\nAppServerUrl=" << base
      << "/\nLogServerUrl=" << base << "/\n"
      << "[net]\nCaBundle=" << certs.caCertificate.string() << "\nReachabilityUrl=" << base << "/probe\n"
      << "[tools]\nwimlib-imagex.exe=" << SANDPIPER_STANDIN_TOOLS << "/wimlib-imagex\n7z.exe=" << SANDPIPER_STANDIN_TOOLS
      << "/7z\n";
  // Only a Windows 7 spec writes a [windows] section; any other major version writes none.
  if (spec.windowsMajor == 6)
    ini << "[windows]\nProductName=Windows 7 Ultimate\nCurrentBuild=7601\nDisplayVersion=\nEditionID=Ultimate\n"
           "CurrentMajorVersionNumber=6\nCurrentMinorVersionNumber=1\nCurrentVersion=6.1\nUBR=0\n";
  machine->WriteIni(ini.str());

  if (ntfs) {
    // Disk 0: C: (active) and D:, NTFS volumes made by mkntfs; the folder drives the machine had
    // make way for them.
    pcDisk = sandpiper::test::MakeImage(*machine, "pc.img", kPcDiskBytes);
    // The sfdisk script gives start and size in 512-byte sectors, type 7, '*' marking C: active:
    // C: starts at sector 2048 with 4194304 sectors, and D: starts at 4196352 with 19005440
    // sectors.
    MustRun({"sfdisk", "-q", pcDisk.string()},
            "label: dos\n" + std::to_string(kSystemOffset / 512) + "," + std::to_string(kSystemBytes / 512) + ",7,*\n" +
                std::to_string(kWorkspaceOffset / 512) + "," + std::to_string(kWorkspaceBytes / 512) + ",7\n");
    sandpiper::test::WriteNtfsVolume(pcDisk, kSystemOffset, kSystemBytes);
    sandpiper::test::WriteNtfsVolume(pcDisk, kWorkspaceOffset, kWorkspaceBytes);
    // The folder-drive definitions of C: and D: are removed before the volumes take those letters;
    // 0x80 below names disk 0.
    for (const wchar_t letter : {L'C', L'D'}) platform::fs::RemoveDriveDefinition(letter);
    fs::remove_all(machine->Root() / "drives" / "D");
    sandpiper::test::MountLetter("C:\\", 0x80, kSystemOffset);
    sandpiper::test::MountLetter("D:\\", 0x80, kWorkspaceOffset);
  } else {
    fs::create_directories(machine->Root() / "drives" / "D");
  }
  // Disk 1: the USB stick, empty.
  stick = sandpiper::test::MakeImage(*machine, "usb.img", kStickBytes);

  // The program folder on C:, the system's DISM, the product's configuration.
  const fs::path c = DriveHost(L'C');
  programDir = c / "Program Files" / "Sandpiper";
  auto put = [](const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  };
  fs::create_directories(programDir);
  // The account module is mapped from here later, which is why TearDown releases it before the
  // volumes are detached.
  fs::copy_file(SANDPIPER_ACCOUNT_MODULE, programDir / "vip.dll", fs::copy_options::overwrite_existing);
  fs::copy_file(SANDPIPER_VTMBR_DAT, programDir / "vtmbr.dat", fs::copy_options::overwrite_existing);
  put(programDir / "Sandpiper.exe", sandpiper::test::PatternBytes(90000, 3));
  put(programDir / "res" / "skin.bin", sandpiper::test::PatternBytes(7000, 4));
  // The 7-Zip route is chosen by the file's presence; the tool map runs Debian's 7z for it.
  if (spec.sevenZipInProgramFolder) put(programDir / "7z.exe", "7-Zip\r\n");
  put(programDir / "x64" / "KitewingAppPE.exe", "KitewingAppPE x64\r\n");
  put(programDir / "x86" / "KitewingAppPE.exe", "KitewingAppPE x86\r\n");
  // Windows' own DISM, which the DISM route runs (the tool map starts the stand-in for it).
  put(c / "Windows" / "System32" / "dism.exe", "");
  put(c / "ProgramData" / "Sandpiper" / "config.ini", "[App]\r\nuserid=u-e2e\r\nqdmid=mid-e2e\r\nsid=023\r\n");
  // A failed ASSERT returns from this method early, so the library below is then never started.
  ASSERT_TRUE(platform::SetCurrentDirectoryW(L"C:\\Program Files\\Sandpiper"));

  // The account module's answers: the product and the download settings.
  machine->WriteFile("vip.json",
                     "{\"product\":{\"version\":\"3.5.0.1\",\"machine_code\":\"0123abcd-4567ef01-89abcdef-01234567\"},"
                     "\"server\":{\"settings\":{\"downloadUA\":\"Sandpiper/3.5\",\"downloadToken\":\"tok-e2e\","
                     "\"app_id_xl\":\"XL-APP-E2E\"}}}");
  CBLLRegedit::SetEnablePePlus(false);
  // The PE wallpapers, as start-up registers them.
  online_renew::RegisterPeWallpapers();

  // The real P2SP library, as the main window's first timer starts it.
  XLDownloaderHelper::SetFunctionsForTests(std::nullopt);
  XLDownloaderHelper::ForgetLoginTokenForTests();
  ASSERT_TRUE(XLDownloaderHelper::Init());
  libraryStarted = true;
}

void UsbRenewE2eTest::OpenWindow() {
  // The records start afresh with every window, so the box numbers count from 1 again.
  boxes.clear();
  formats.clear();
  page = std::make_unique<UDiskRenewHandler>();
  UDiskSelectDialogs dialogs;
  dialogs.textBox = [this](const UDiskTextBox& box, HWND parent) {
    boxes.push_back(box);
    // n is taken after the push, so the first box is 1 and its picture is "box1".
    const std::size_t n = boxes.size();
    return RunDrivenTextBox(
        box, parent, [this, n](SOUI::SHostWnd& host) { SnapshotOf(host, "box" + std::to_string(n)); },
        whileBoxOpen ? std::function<void()>([this, n] { whileBoxOpen(n); }) : std::function<void()>());
  };
  dialogs.format = [this](HWND parent, const DriveDeviceInfo& device, bool makeBootDisk, bool largeImage) {
    uitest::Driven<FormatTipDlg> dlg(device, makeBootDisk, largeImage);
    // Unlike the text boxes, this callback only takes the picture and clicks nothing.
    dlg.WhenShown([this](uitest::Driven<FormatTipDlg>& d) {
      d.GetCommonDialog().UpdateWindow();
      SnapshotOf(d.GetCommonDialog(), "format");
    });
    UDiskFormatResult answer;
    answer.result = static_cast<INT_PTR>(dlg.DoModal(parent));
    // The dialog's answers are read after DoModal returns and are recorded in `formats` as well as
    // returned.
    answer.errorCode = dlg.GetErrorCode();
    answer.peDriveLetter = dlg.GetPeDriveLetter();
    answer.dataDriveLetter = dlg.GetDataDriveLetter();
    formats.push_back(answer);
    return answer;
  };
  page->GetSelectWorkHandler().SetDialogs(dialogs);
  window = uitest::ShowUDiskPageWindow<E2eMainWindow>(*page, [this](SOUI::SHostWnd& host) { Show(host); });
}

void UsbRenewE2eTest::CloseWindow() {
  window.reset();  // the window goes first: it calls into the page
  page.reset();
}

bool UsbRenewE2eTest::RunUntil(const std::function<bool()>& done, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    // The deadline is measured in real time, so holding or advancing the fake clock has no effect
    // on it.
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Each round moves the fake clock 50 ms, so timers on that clock fire while the loop pumps
    // messages.
    if (!holdClock) clock->Advance(50);
    sandpiper::test::PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last pump handles whatever the final step posted before control returns to the test.
  sandpiper::test::PumpMessages();
  return true;
}

void UsbRenewE2eTest::SnapshotOf(SOUI::SHostWnd& host, const std::string& step) {
  SOUI::IRenderTarget* rt = host.GetSurface();
  // Without a surface no picture is written and the counter is left unchanged.
  if (!rt) return;
  SOUI::SAutoRefPtr<SOUI::IBitmap> snap = rt->GetSnapshot();
  char number[16];
  // The counter belongs to this fixture, which gtest makes anew for each test: the first picture
  // is "01-<step>.png".
  std::snprintf(number, sizeof number, "%02d", ++snapshots);
  const fs::path file = OutputDir() / (std::string(number) + "-" + step + ".png");
  // The stride of Width()*4 assumes 32-bit pixels.
  EXPECT_TRUE(SOUI::WritePngFile(file.string(), snap->GetPixelBits(), snap->Width(), snap->Height(), snap->Width() * 4))
      << file;
}

void UsbRenewE2eTest::Snapshot(const std::string& step) {
  window->UpdateWindow();
  SnapshotOf(*window, step);
}

SOUI::SWindow* UsbRenewE2eTest::InUsbPage(const std::wstring& name) {
  SOUI::SWindow* usbPage = window->FindChildByName(L"page_udisk_renew");
  // Returns null when either the page or the named child is missing.
  return usbPage ? usbPage->FindChildByName(name) : nullptr;
}

void UsbRenewE2eTest::ClickInPage(const wchar_t* name) {
  SOUI::SWindow* w = InUsbPage(name);
  ASSERT_NE(w, nullptr) << WideToUtf8(std::wstring(name));
  ASSERT_TRUE(w->IsVisible(true)) << WideToUtf8(std::wstring(name));
  // The child's rectangle is relative to the host, so the host's top-left is added: host at
  // (100,50) and centre (30,20) give (130,70).
  const SOUI::CRect hostRc = window->GetWindowRect();
  const SOUI::CPoint c = w->GetWindowRect().CenterPoint();
  const POINT p{hostRc.left + c.x, hostRc.top + c.y};
  // The move, press and release go through injected input and only take effect once the window's
  // messages are pumped.
  platform::InjectMouseInput(WM_MOUSEMOVE, p);
  platform::InjectMouseInput(WM_LBUTTONDOWN, p);
  platform::InjectMouseInput(WM_LBUTTONUP, p);
}

void UsbRenewE2eTest::DetachStick() {
  // The letters go first; then the volume files of every disk-1 volume are detached (0x81 − 0x80 =
  // 1).
  ReleaseDriveLetters(kStickDrive, TRUE);
  for (const platform::disk::Volume& volume : platform::disk::ListVolumes())
    if (volume.diskNumber == static_cast<int>(kStickDrive - 0x80)) platform::disk::DetachVolumeFiles(volume);
}

fs::path UsbRenewE2eTest::DriveHost(wchar_t letter) {
  const std::optional<fs::path> host = platform::fs::ToHostPath(std::wstring(1, letter) + L":\\");
  // Returns an empty path when the letter maps to no host folder.
  return host ? *host : fs::path();
}

std::unique_ptr<sandpiper::test::LoopDevice> UsbRenewE2eTest::VolumeBytes(wchar_t letter) {
  const bool system = letter == L'C';
  if (system) {
    // Partition 1 of disk 0 is C:, the first entry of the sfdisk table above.
    const auto volume = platform::disk::FindVolumeByPartition(0, 1);
    EXPECT_TRUE(volume.has_value());
    if (volume) {
      EXPECT_EQ(platform::disk::FlushVolumeFiles(*volume), static_cast<DWORD>(ERROR_SUCCESS));
    }
  } else if (platform::fs::CurrentDriveDefinition(L'D')) {
    EXPECT_TRUE(platform::DeleteVolumeMountPointW(L"D:\\"));
  }
  return std::make_unique<sandpiper::test::LoopDevice>(pcDisk, system ? kSystemOffset : kWorkspaceOffset,
                                                       system ? kSystemBytes : kWorkspaceBytes, true);
}

void UsbRenewE2eTest::ExpectLetters(const std::string& letters) {
  const DWORD mask = platform::GetLogicalDrives();
  std::string have;
  // Bit i stands for letter 'A'+i: a mask of 0b1100 gives "CD".
  for (int i = 0; i < 26; ++i)
    if (mask & (1u << i)) have += static_cast<char>('A' + i);
  std::string want = letters;
  // Sorting makes the order of `letters` irrelevant, but a repeated letter still makes the check
  // fail.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(have, want) << "the drive letters of the machine";
}

std::vector<std::uint64_t> UsbRenewE2eTest::PartitionOffsets() const {
  std::vector<std::uint64_t> out;
  const std::string table = Sfdisk();
  // Each sfdisk -d line reads "... : start=        2048, size=..."; stoull skips the spaces and
  // stops at the comma, and 2048 sectors give 1048576 bytes. The 9 is the length of " : start=".
  for (std::size_t at = 0; (at = table.find(" : start=", at)) != std::string::npos; at += 9)
    out.push_back(std::stoull(table.substr(at + 9)) * 512);
  return out;
}

}  // namespace e2e_udisk
