// The hardware window over the WMI stand-in of a fixture machine: the cards' texts, the loading
// dots on the fake clock, the loaded and failed states, closing during the load, its pictures.
#include "UI/HardwareInfoDlg.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/sysinfo/Wbem.h"
#include "platform/core/FoldCase.h"
#include "tests/UI/AdPanelFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/fixtures/HostFixture.h"
#include "toolkit/controls/STileView.h"

using namespace SOUI;
using platform::wmi::Row;
using sandpiper::test::FakeClock;
using sandpiper::test::HostFixture;

namespace {

using HwinfoDlg = uitest::Driven<HardwareInfoDlg>;

// The dialog machine of the dialog tests with a host tree (the Pebble PC) and its two fixed drives.
class HardwareInfoDlgTest : public uitest::UiTest {
 protected:
  // SetUp writes the machine ini first and only then builds the HostFixture over that machine. The
  // drive sections follow the host ini, so the C: and D: disk cards in the expected list come from
  // kDrives.
  void SetUp() override {
    UiTest::SetUp();
    machine->WriteIni(std::string(kMachineIni) + HostFixture::HostIni() + kDrives);
    host = std::make_unique<HostFixture>(*machine);
    host->BuildPebblePc();
  }
  // TearDown drops the host before UiTest::TearDown runs, undoing SetUp in the reverse order.
  void TearDown() override {
    host.reset();
    UiTest::TearDown();
  }

  // Only the totals reach the cards. For C:, 275414777856 / 2^30 = 256.50 GB, and for D:,
  // 1099511627776 / 2^30 = 1024.00 GB. D: has an empty Label, and its card shows a fixed name in
  // its place.
  static constexpr const char kDrives[] =
      "[drive.C]\nLabel=System\nFileSystem=NTFS\nTotalBytes=275414777856\nFreeBytes=1000\n"
      "[drive.D]\nLabel=\nFileSystem=NTFS\nTotalBytes=1099511627776\nFreeBytes=1000\n";

  platform::wmi::ScopedScript script;
  std::unique_ptr<HostFixture> host;
};

// A missing window yields a text that names it, so an absent control fails the comparison instead
// of dereferencing null.
std::wstring TextOf(HwinfoDlg& d, const wchar_t* name) {
  SWindow* w = d.Find(name);
  return w ? w->GetWindowText() : L"<missing " + std::wstring(name) + L">";
}

// A missing window counts as not shown.
bool Shown(HwinfoDlg& d, const wchar_t* name) {
  SWindow* w = d.Find(name);
  return w && w->IsVisible(true);
}

// The order check is one forward scan. `next` moves on only when a query contains "from <class>"
// for the class it is waiting for, compared case-folded. It reaches 9 only if the nine classes are
// queried in this order, and other queries in between are skipped.
TEST_F(HardwareInfoDlgTest, ReadsTheMachineInOrderAndBuildsEveryCard) {
  HardwareInfoDlg dlg;
  ASSERT_TRUE(dlg.LoadHardwareInfo());
  const std::vector<std::wstring> classes = {L"Win32_BaseBoard", L"Win32_ComputerSystem", L"Win32_BIOS",
                                             L"Win32_Processor", L"Win32_PhysicalMemory", L"Win32_OperatingSystem",
                                             L"Win32_VideoController", L"Win32_NetworkAdapter", L"Win32_LogicalDisk"};
  std::size_t next = 0;
  for (const std::wstring& query : platform::wmi::Queries())
    if (next < classes.size() && platform::FoldCase(query).find(platform::FoldCase(L"from " + classes[next])) != std::wstring::npos) ++next;
  std::string all;
  for (const std::wstring& q : platform::wmi::Queries()) all += WideToUtf8(q) + "\n";
  EXPECT_EQ(next, classes.size()) << "the getters run in the window's order:\n" << all;

  const std::vector<HardwareInfoItem> expected = {
      {L"skin_hardware_info_icon_system", L"操作系统", L"Microsoft Windows 10 Pro\nBuild 19045 64 位"},
      {L"skin_hardware_info_icon_main_board", L"主板信息", L"Pebble Boards Ltd. PB-Z390"},
      {L"skin_hardware_info_icon_bios_date", L"BIOS日期", L"2019-05-17 00:00:00"},
      {L"skin_hardware_info_icon_computer", L"电脑型号", L"Pebble Computers Pebble Book 14 笔记本"},
      {L"skin_hardware_info_icon_cpu", L"处理器", L"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz @ 3200 MHz [2核]"},
      {L"skin_hardware_info_icon_bios_version", L"BIOS版本", L"F.21"},
      {L"skin_hardware_info_icon_mem", L"内存容量", L"40 GB"},
      {L"skin_hardware_info_icon_gpu", L"显卡", L"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]\n(256 MB)"},
      {L"skin_hardware_info_icon_network_card", L"网卡", L"eth0\n[04:D4:C4:AA:BB:CC]\n1 Gbps"},
      {L"skin_hardware_info_icon_disk", L"硬盘1", L"C: [System]\n256.50GB (NTFS)"},
      {L"skin_hardware_info_icon_disk", L"硬盘2", L"D: [本地磁盘]\n1024.00GB (NTFS)"},
  };
  // The size is asserted first so the indexed loop never reads past the items the dialog built.
  ASSERT_EQ(dlg.GetItems().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(dlg.GetItems()[i], expected[i]) << i << ": " << WideToUtf8(dlg.GetItems()[i].content);
  }
}

// AdapterRAM is stored as 32 bits, so the value is cut to its low 32 bits. For example, 2048 MiB
// (2^31) stays whole, while 4096 MiB (2^32) becomes 0.
Row Gpu(const wchar_t* name, std::uint64_t ram) {
  Row r;
  r.SetText(L"Name", name).SetUInt32(L"AdapterRAM", static_cast<std::uint32_t>(ram));
  r.SetText(L"PNPDeviceID", L"PCI\\VEN_10DE&DEV_1B80");
  return r;
}
// Speed is a 64-bit bit rate, so 2500000000 (2.5 Gbit/s) fits.
Row Nic(const wchar_t* name, const wchar_t* mac, std::uint64_t speed) {
  Row r;
  r.SetText(L"NetConnectionID", name).SetText(L"MACAddress", mac).SetUInt64(L"Speed", speed);
  r.SetText(L"PNPDeviceID", L"PCI\\VEN_8086&DEV_15BC");
  return r;
}
Row Module(std::uint64_t bytes) {
  Row r;
  r.SetUInt64(L"Capacity", bytes);
  return r;
}

// The card of a title, or null.
const HardwareInfoItem* CardTitled(const std::vector<HardwareInfoItem>& cards, const std::wstring& title) {
  // The first card with the title wins, so a duplicate title behind it is never seen.
  for (const HardwareInfoItem& c : cards)
    if (c.title == title) return &c;
  return nullptr;
}

// Classes a case does not script are read from the host fixture's machine, which is why the two
// disk cases need no rows.
TEST_F(HardwareInfoDlgTest, CardTextsOverWmiFixtures) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::wstring, std::vector<Row>>> rows;
    std::wstring title;
    // A null content means the card must be absent.
    const wchar_t* content;  // null: no such card
  };
  // The numbers show rounding down. (3 << 20) + 1048575 bytes is one byte short of 4 MiB and shows
  // 3 MB. 17072495001 bytes is about 15.9 GiB and shows 15 GB. 100000000 bit/s shows 0 Gbps, and
  // 2500000000 bit/s shows 2 Gbps.
  const std::vector<Case> cases = {
      {"two GPUs show the first", {{L"Win32_VideoController", {Gpu(L"First GPU", 2048ull << 20), Gpu(L"Second", 4096ull << 20)}}},
       L"显卡", L"First GPU\n(2048 MB)"},
      {"adapter RAM in whole MiB", {{L"Win32_VideoController", {Gpu(L"Small", (3ull << 20) + 1048575)}}}, L"显卡",
       L"Small\n(3 MB)"},
      {"no GPU, no card", {{L"Win32_VideoController", {}}}, L"显卡", nullptr},
      {"8 and 4 GiB", {{L"Win32_PhysicalMemory", {Module(8ull << 30), Module(4ull << 30)}}}, L"内存容量", L"12 GB"},
      {"15.9 GiB is 15", {{L"Win32_PhysicalMemory", {Module(17072495001ull)}}}, L"内存容量", L"15 GB"},
      {"100 Mbit/s is 0 Gbps", {{L"Win32_NetworkAdapter", {Nic(L"以太网", L"AA:BB:CC:DD:EE:FF", 100000000)}}}, L"网卡",
       L"以太网\n[AA:BB:CC:DD:EE:FF]\n0 Gbps"},
      {"two adapters show the first",
       {{L"Win32_NetworkAdapter", {Nic(L"A", L"00:00:00:00:00:0A", 2500000000ull), Nic(L"B", L"00:00:00:00:00:0B", 0)}}},
       L"网卡", L"A\n[00:00:00:00:00:0A]\n2 Gbps"},
      {"no adapter, no card", {{L"Win32_NetworkAdapter", {}}}, L"网卡", nullptr},
      {"a disk without a volume name (1 TiB stays in GB)", {}, L"硬盘2", L"D: [本地磁盘]\n1024.00GB (NTFS)"},
      {"no third disk", {}, L"硬盘3", nullptr},
  };
  for (const Case& c : cases) {
    // Each case clears the script first so rows from the previous case cannot leak into it.
    platform::wmi::ClearScript();
    for (const auto& [cls, rows] : c.rows) platform::wmi::ScriptRows(cls, rows);
    HardwareInfoDlg dlg;
    ASSERT_TRUE(dlg.LoadHardwareInfo()) << c.what;
    const HardwareInfoItem* card = CardTitled(dlg.GetItems(), c.title);
    if (!c.content) {
      EXPECT_EQ(card, nullptr) << c.what;
    } else {
      ASSERT_NE(card, nullptr) << c.what;
      EXPECT_EQ(card->content, c.content) << c.what << ": " << WideToUtf8(card->content);
    }
  }
}

// Every class, including Win32_SystemEnclosure, yields no rows. The GPU, network and disk cards
// vanish, and the seven remaining cards hold only their separators, units and zeroes.
TEST_F(HardwareInfoDlgTest, NothingReadLeavesOnlyTheFixedParts) {
  for (const wchar_t* cls : {L"Win32_BaseBoard", L"Win32_ComputerSystem", L"Win32_SystemEnclosure", L"Win32_BIOS",
                             L"Win32_Processor", L"Win32_PhysicalMemory", L"Win32_OperatingSystem",
                             L"Win32_VideoController", L"Win32_NetworkAdapter", L"Win32_LogicalDisk"})
    platform::wmi::ScriptRows(cls, {});
  HardwareInfoDlg dlg;
  ASSERT_TRUE(dlg.LoadHardwareInfo());
  std::vector<std::wstring> contents;
  for (const HardwareInfoItem& card : dlg.GetItems()) contents.push_back(card.content);
  EXPECT_EQ(contents, (std::vector<std::wstring>{L"\nBuild  ", L" ", L"", L"  ", L" @ 0 MHz [0核]", L"", L"0 GB"}));
  EXPECT_EQ(HardwareInfoDlg::SystemVersionText(dlg.GetFacts().os), L"系统版本： Build  ");
}

// The worker's first wait between two WMI connection attempts holds it until the test lets go.
class HeldWmiTest : public HardwareInfoDlgTest {
 protected:
  void SetUp() override {
    HardwareInfoDlgTest::SetUp();
    // The first ConnectServer fails, so the worker sleeps on the clock before retrying.
    // beforeSleep sets `held` and spins until `released` is set or 20 s of real time pass.
    platform::wmi::ScriptResults(platform::wmi::Step::ConnectServer, {WBEM_E_FAILED});
    clock->beforeSleep = [this] {
      held = true;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!released && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    };
  }
  // Releasing before the base teardown lets a still-parked worker leave its wait before the
  // fixture goes away.
  void TearDown() override {
    released = true;
    HardwareInfoDlgTest::TearDown();
  }
  // The clock must be declared before `scoped`, which installs it. Members are built in
  // declaration order.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped{clock};
  std::atomic<bool> held{false}, released{false};
};

// Lets the held worker go as soon as its window's destruction has begun.
class HwinfoDlgReleasedOnDestruction : public HwinfoDlg {
 public:
  explicit HwinfoDlgReleasedOnDestruction(std::atomic<bool>* released) : released_(released) {}
  // This destructor runs before HwinfoDlg's, so the worker is let go just before the base
  // destruction waits for it.
  ~HwinfoDlgReleasedOnDestruction() override { *released_ = true; }

 private:
  std::atomic<bool>* released_;
};

TEST_F(HeldWmiTest, DotsCycleWhileLoadingAndTheBlankStripClosesDuringTheLoad) {
  std::vector<std::wstring> dots;
  bool closeEnabled = true, contentShown = true;
  std::wstring status;
  ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
  {
    HwinfoDlgReleasedOnDestruction dlg(&released);
    dlg.WhenShown([&](HwinfoDlg& d) {
      // The test waits until the worker is parked in its retry wait, which holds the window in its
      // loading state.
      ASSERT_TRUE(uitest::ServeUntil([&] { return held.load(); }));
      dots.push_back(TextOf(d, L"text_status_ex"));
      // Each tick advances one dots period and serves messages until the text changes. The
      // recorded sequence is "", ".", "..", "...", "." and shows the dots cycling back after
      // three.
      for (int tick = 0; tick < 4; ++tick) {
        const std::wstring before = TextOf(d, L"text_status_ex");
        clock->Advance(HardwareInfoDlg::kDotsTimerMs);
        uitest::ServeUntil([&] { return TextOf(d, L"text_status_ex") != before; });
        dots.push_back(TextOf(d, L"text_status_ex"));
      }
      status = TextOf(d, L"text_status");
      closeEnabled = !d.Find(L"btn_close")->IsDisabled(true);
      contentShown = Shown(d, L"wnd_content");
      d.GetCommonDialog().UpdateWindow();
      matched = sandpiper::test::MatchesGolden(d.GetCommonDialog().GetSurface(), "hardware_info_loading");
      // The blank strip ends the dialog during the load even though btn_close is disabled.
      uitest::ClickNow(d.GetCommonDialog(), L"wnd_blank");
    });
    EXPECT_EQ(dlg.DoModal(nullptr), 8);
    // DoModal has returned but the object still exists, so the worker is still held.
    EXPECT_FALSE(released) << "the worker is still inside the WMI connection";
  }
  // The destruction waited for the worker: it finished the WMI work it was in.
  EXPECT_EQ(platform::wmi::Calls(platform::wmi::Step::ConnectServer), 2);
  EXPECT_FALSE(platform::wmi::Queries().empty());
  EXPECT_EQ(dots, (std::vector<std::wstring>{L"", L".", L"..", L"...", L"."}));
  EXPECT_EQ(status, L"正在加载硬件信息");
  EXPECT_FALSE(closeEnabled);
  EXPECT_FALSE(contentShown);
  EXPECT_TRUE(matched);
}

TEST_F(HardwareInfoDlgTest, LoadedStateShowsTheCardsAndTheBackButtonEndsWith8) {
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  HwinfoDlg dlg;
  std::wstring version, dots = L"?";
  bool closeEnabled = false, statusShown = true;
  int tiles = -1;
  ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
  dlg.WhenShown([&](HwinfoDlg& d) {
    // Loading is over once the content window is shown.
    ASSERT_TRUE(uitest::ServeUntil([&] { return Shown(d, L"wnd_content"); }));
    version = TextOf(d, L"text_system_version");
    closeEnabled = !d.Find(L"btn_close")->IsDisabled(true);
    statusShown = Shown(d, L"wnd_status");
    tiles = d.GetAdapter()->getCount();
    // The dots have stopped.
    clock->Advance(HardwareInfoDlg::kDotsTimerMs * 3);
    for (int round = 0; round < 20; ++round) sandpiper::test::PumpMessages();
    dots = TextOf(d, L"text_status_ex");
    d.GetCommonDialog().UpdateWindow();
    matched = sandpiper::test::MatchesGolden(d.GetCommonDialog().GetSurface(), "hardware_info_loaded");
    uitest::ClickNow(d.GetCommonDialog(), L"btn_back");
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 8);
  EXPECT_EQ(version, L"系统版本：Microsoft Windows 10 Pro Build 19045 64 位");
  EXPECT_TRUE(closeEnabled);
  EXPECT_FALSE(statusShown);
  // Eleven tiles, one for each card of the fixture machine.
  EXPECT_EQ(tiles, 11);
  EXPECT_EQ(dots, L"");
  EXPECT_TRUE(matched);
}

TEST_F(HardwareInfoDlgTest, AFailedWmiConnectionShowsTheFailedState) {
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  // With the WMI service off, every connection attempt fails. The test expects exactly 11 attempts
  // and no query.
  machine->WriteIni(std::string(kMachineIni) + HostFixture::HostIni() + kDrives + "[wmi]\nService=off\n");
  HwinfoDlg dlg;
  std::wstring status, dots = L"?";
  bool closeEnabled = false, contentShown = true;
  int tiles = -1;
  ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
  dlg.WhenShown([&](HwinfoDlg& d) {
    ASSERT_TRUE(uitest::ServeUntil([&] { return TextOf(d, L"text_status") == L"加载硬件信息失败"; }));
    status = TextOf(d, L"text_status");
    closeEnabled = !d.Find(L"btn_close")->IsDisabled(true);
    contentShown = Shown(d, L"wnd_content");
    tiles = d.GetAdapter()->getCount();
    clock->Advance(HardwareInfoDlg::kDotsTimerMs * 3);
    for (int round = 0; round < 20; ++round) sandpiper::test::PumpMessages();
    dots = TextOf(d, L"text_status_ex");
    d.GetCommonDialog().UpdateWindow();
    matched = sandpiper::test::MatchesGolden(d.GetCommonDialog().GetSurface(), "hardware_info_failed");
    uitest::ClickNow(d.GetCommonDialog(), L"wnd_blank");
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 8);
  EXPECT_EQ(platform::wmi::Calls(platform::wmi::Step::ConnectServer), 11);
  EXPECT_TRUE(platform::wmi::Queries().empty());
  EXPECT_EQ(status, L"加载硬件信息失败");
  EXPECT_TRUE(closeEnabled);
  EXPECT_FALSE(contentShown);
  // The failed state builds no tiles.
  EXPECT_EQ(tiles, 0);
  EXPECT_EQ(dots, L"");
  EXPECT_TRUE(matched);
}

// WMI texts reach the cards as window text: markup in them is shown as written and adds no window.
TEST_F(HardwareInfoDlgTest, WmiTextsAreWindowTextNeverMarkup) {
  auto clock = std::make_shared<FakeClock>();
  platform::ScopedClock scoped(clock);
  Row board;
  // Manufacturer holds markup that names btn_back, and Product holds an entity and quotes. The
  // card must show both verbatim, joined by a blank.
  board.SetText(L"Manufacturer", L"<window name=\"btn_back\"/>").SetText(L"Product", L"&amp;\"'");
  platform::wmi::ScriptRows(L"Win32_BaseBoard", {board});
  HwinfoDlg dlg;
  std::wstring content;
  int backButtons = 0;
  dlg.WhenShown([&](HwinfoDlg& d) {
    ASSERT_TRUE(uitest::ServeUntil([&] { return Shown(d, L"wnd_content"); }));
    auto* view = d.window->FindChildByName2<STileView>(L"tv_hardware_info");
    ASSERT_NE(view, nullptr);
    // Item 1 is the board card, the second in the window's card order.
    SItemPanel* panel = view->GetItemPanel(1);
    ASSERT_NE(panel, nullptr);
    content = panel->FindChildByName(L"text_content")->GetWindowText();
    // Any visible item panel that holds a btn_back would mean the WMI text was parsed as layout.
    for (int i = 0; i < view->GetVisibleItemCount(); ++i)
      if (SItemPanel* p = view->GetItemPanel(i); p && p->FindChildByName(L"btn_back")) ++backButtons;
    d.GetCommonDialog().EndDialog(8);
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 8);
  EXPECT_EQ(content, L"<window name=\"btn_back\"/> &amp;\"'");
  EXPECT_EQ(backButtons, 0);
}

}  // namespace
