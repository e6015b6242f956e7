// The consent dialog: its tips and heights on a desktop, a notebook and with BitLocker drives (a
// volume of an image disk whose first sector carries "-FVE-FS-"), its pictures, the countdown
// and the bubble on the fake clock, and its ways out.
#include "UI/ProtocolDlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Share/DlgRecallManager.h"
#include "disk/DeviceHandles.h"
#include "platform/core/Clock.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/FakeClock.h"
#include "tests/platform/disk/DiskTestSupport.h"

namespace fs = std::filesystem;
using namespace uitest;

namespace {

class ProtocolDlgTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    clock = std::make_shared<sandpiper::test::FakeClock>();
    scoped = std::make_unique<platform::ScopedClock>(clock);
  }
  void TearDown() override {
    scoped.reset();
    UiTest::TearDown();
  }

  // The machine: C and D folder drives (or D and E on an image disk, "-FVE-FS-" on the encrypted
  // ones), a host tree with mains power and, for a notebook, a battery.
  void MakeMachine(bool notebook, const std::vector<char>& encrypted) {
    // With an image disk, D and E are its volumes, not folders.
    std::string ini = encrypted.empty() ? std::string(kMachineIni)
                                        : "[program]\nPath=C:\\Program Files\\Sandpiper\\Sandpiper.exe\n"
                                          "[drive.C]\nType=fixed\n[disk.0]\nImage=disks/data.img\n";
    ini += "[host]\nroot=host\n";
    if (!encrypted.empty()) fs::remove_all(DriveD());
    machine->WriteIni(ini);
    machine->WriteFile("host/sys/class/power_supply/AC/type", "Mains\n");
    machine->WriteFile("host/sys/class/power_supply/AC/online", "1\n");
    if (notebook) {
      machine->WriteFile("host/sys/class/power_supply/BAT0/type", "Battery\n");
      machine->WriteFile("host/sys/class/power_supply/BAT0/present", "1\n");
      machine->WriteFile("host/sys/class/power_supply/BAT0/capacity", "80\n");
      machine->WriteFile("host/sys/class/power_supply/BAT0/status", "Charging\n");
    }
    if (encrypted.empty()) return;
    const auto image = sandpiper::test::MakeImage(*machine, "data.img", 64 << 20);
    sandpiper::test::MustRun({"sfdisk", "-q", image.string()}, "label: dos\n2048,30M,7\n,,7\n");
    for (int part = 0; part < 2; ++part) {
      const std::uint64_t offset = part == 0 ? 2048ull * 512 : (2048ull + 30 * 2048) * 512;
      sandpiper::test::MustRun({"mkfs.fat", "-F", "16", "--offset", std::to_string(offset / 512), image.string(),
                                std::to_string(20 * 1024)});
      const char letter = part == 0 ? 'D' : 'E';
      if (std::find(encrypted.begin(), encrypted.end(), letter) != encrypted.end()) {
        std::FILE* file = std::fopen(image.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fseek(file, static_cast<long>(offset + 3), SEEK_SET);
        std::fwrite("-FVE-FS-", 1, 8, file);
        std::fclose(file);
      }
      const std::string volume = GetPartitionVolumeName(0x80, offset, TRUE);
      const std::string mountPoint = std::string(1, letter) + ":\\";
      ASSERT_TRUE(MountPartitionVolume(mountPoint.c_str(), volume.c_str())) << mountPoint;
    }
  }

  std::shared_ptr<sandpiper::test::FakeClock> clock;
  std::unique_ptr<platform::ScopedClock> scoped;
};

struct ProtocolShown {
  int panel = 0, frame = 0;
  bool notebook = false, bitlocker = false;
  std::wstring notebookNumber, bitlockerNumber, letters, origin, target, confirm;
  std::vector<std::wstring> drives;
  bool confirmEnabled = true, checked = true;
  // Lines of the panel cut by its items' box or running under the check box (none when every
  // line is readable whole).
  std::vector<std::wstring> clipped;
};

// Every text of the items' box against the box, and the box against the check box below it.
void CollectClippedLines(SOUI::SWindow* w, const SOUI::CRect& box, std::vector<std::wstring>& out) {
  for (SOUI::SWindow* c : w->GetChildren()) {
    if (!c->IsVisible(false)) continue;
    const SOUI::CRect rc = c->GetWindowRect();
    if (!c->GetWindowText().empty() && (rc & box) != rc) out.push_back(c->GetWindowText());
    CollectClippedLines(c, box, out);
  }
}

ProtocolShown ReadProtocol(Driven<ProtocolDlg>& d) {
  ProtocolShown s;
  s.panel = d.Find(L"dlg_main")->GetWindowRect().Height();
  s.frame = d.Find(L"dlg_main_shadow")->GetWindowRect().Height();
  s.notebook = d.Find(L"text_notebook_tip")->IsVisible(false);
  s.bitlocker = d.Find(L"text_bitlocker_tip")->IsVisible(false);
  s.notebookNumber = d.Find(L"text_notebook_tip")->FindChildByName(L"text_number")->GetWindowText();
  s.bitlockerNumber = d.Find(L"text_bitlocker_tip")->FindChildByName(L"text_number")->GetWindowText();
  s.letters = d.Find(L"text_bitlocker_letters")->GetWindowText();
  s.origin = d.Find(L"text_origin_sys_version")->GetWindowText();
  s.target = d.Find(L"text_dst_sys_version")->GetWindowText();
  s.confirm = d.Find(L"btn_confirm")->GetWindowText();
  s.confirmEnabled = !d.Find(L"btn_confirm")->IsDisabled(true);
  s.checked = d.Find(L"chk_protocol")->IsChecked();
  for (const wchar_t* name : {L"text_sysdrive1", L"text_sysdrive2", L"text_sysdrive3", L"text_sysdrive4"})
    s.drives.push_back(d.Find(name)->GetWindowText());
  SOUI::CRect box = d.Find(L"protocol_items")->GetWindowRect();
  box.bottom = std::min(box.bottom, d.Find(L"chk_protocol")->GetWindowRect().top);
  CollectClippedLines(d.Find(L"protocol_items"), box, s.clipped);
  return s;
}

// The three machines of the tips table, each with its picture.
TEST_F(ProtocolDlgTest, TipsHeightsAndPictures) {
  struct Case {
    const char* name;
    bool notebook;
    std::vector<char> encrypted;
    int panel;
    std::wstring notebookNumber, bitlockerNumber, letters;
    bool powerUnknown = false;
  } cases[] = {
      {"protocol_desktop", false, {}, 380, L"", L"", L""},
      {"protocol_notebook", true, {}, 440, L"5", L"", L""},
      {"protocol_notebook_d_encrypted", true, {'D'}, 515, L"5", L"6", L"D盘、"},
      {"protocol_d_e_encrypted", false, {'D', 'E'}, 455, L"", L"5", L"D盘、E盘、"},
      // The power status cannot be read: the notebook tip keeps the layout's state (shown, "5"),
      // and the panel grows until its two lines are whole.
      {"protocol_power_unknown", true, {}, 386, L"5", L"", L"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeMachine(c.notebook, c.encrypted);
    if (c.powerUnknown) {
      fs::remove_all(machine->Root() / "host/sys/class/power_supply");
      machine->WriteFile("host/sys/class/dmi/id/sys_vendor", "Sandpiper\n");
    }
    Driven<ProtocolDlg> dlg(L"Windows 11 专业版 23H2");
    ProtocolShown shown;
    ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no picture was compared";
    dlg.WhenShown([&](Driven<ProtocolDlg>& d) {
      shown = ReadProtocol(d);
      d.GetCommonDialog().UpdateWindow();
      matched = sandpiper::test::MatchesGolden(d.GetCommonDialog().GetSurface(), c.name);
      d.GetCommonDialog().EndDialog(2);
    });
    EXPECT_EQ(dlg.DoModal(nullptr), 2);
    EXPECT_TRUE(matched);
    EXPECT_EQ(dlg.GetPanelHeight(), c.panel);
    EXPECT_EQ(shown.panel, c.panel);
    EXPECT_EQ(shown.frame, c.panel + 10);
    EXPECT_EQ(shown.notebook, c.notebook);
    EXPECT_EQ(shown.bitlocker, !c.encrypted.empty());
    if (c.notebook) {
      EXPECT_EQ(shown.notebookNumber, c.notebookNumber);
    }
    if (!c.encrypted.empty()) {
      EXPECT_EQ(shown.bitlockerNumber, c.bitlockerNumber);
    }
    EXPECT_EQ(shown.letters, c.letters);
    EXPECT_TRUE(shown.clipped.empty()) << "cut: " << (shown.clipped.empty() ? std::string() : WideToUtf8(shown.clipped[0]));
    EXPECT_EQ(shown.target, L"Windows 11 专业版 23H2");
    EXPECT_FALSE(shown.origin.empty());
    EXPECT_EQ(shown.drives, (std::vector<std::wstring>{L"C", L"C", L"C", L"C"}));
    EXPECT_EQ(shown.confirm, L"继续重装(5s)");
    EXPECT_FALSE(shown.confirmEnabled);
    EXPECT_FALSE(shown.checked);
    machine.reset();  // the disks let go before the next machine
    machine = std::make_unique<TempMachine>(kMachineIni);
  }
}

// The countdown: 5s .. 1s on the button, then "继续重装" and enabled; cancel and close work during it.
TEST_F(ProtocolDlgTest, TheCountdownAndTheBubbleRunOnTheClock) {
  MakeMachine(false, {});
  Driven<ProtocolDlg> dlg(L"Windows 10 专业版");
  std::vector<std::wstring> texts;
  std::vector<bool> enabled;
  std::vector<bool> bubble;
  ::testing::AssertionResult bubblePicture = ::testing::AssertionFailure() << "no picture was compared";
  dlg.WhenShown([&](Driven<ProtocolDlg>& d) {
    SOUI::SWindow* confirm = d.Find(L"btn_confirm");
    texts.push_back(confirm->GetWindowText());
    for (int i = 0; i < 5; ++i) {
      clock->Advance(1000);
      PumpUntil([&] { return d.GetCountdown() == 4 - i; });
      texts.push_back(confirm->GetWindowText());
      enabled.push_back(!confirm->IsDisabled(true));
    }
    // Not ticked: the dialog stays and the bubble shows from the next 100 ms tick on for 2000 ms.
    EXPECT_EQ(d.OnConfirm(), 0);
    EXPECT_FALSE(d.Find(L"window_tip")->IsVisible(false));
    for (int i = 0; i < 21; ++i) {
      const int before = d.GetTipTime();
      clock->Advance(100);
      if (i < 20)
        PumpUntil([&] { return d.GetTipTime() != before; });
      else
        PumpUntil([&] { return !d.Find(L"window_tip")->IsVisible(false); });
      bubble.push_back(d.Find(L"window_tip")->IsVisible(false));
      if (i == 0) {
        d.GetCommonDialog().UpdateWindow();
        bubblePicture = sandpiper::test::MatchesGolden(d.GetCommonDialog().GetSurface(), "protocol_bubble");
      }
    }
    // Pressed again and then ticked: the bubble goes at the next tick.
    EXPECT_EQ(d.OnConfirm(), 0);
    clock->Advance(100);
    PumpUntil([&] { return d.Find(L"window_tip")->IsVisible(false); });
    EXPECT_EQ(d.GetTipTime(), 1900);
    ClickNow(d.GetCommonDialog(), L"chk_protocol");
    clock->Advance(100);
    PumpUntil([&] { return !d.Find(L"window_tip")->IsVisible(false); });
    EXPECT_FALSE(d.Find(L"window_tip")->IsVisible(false));
    ClickNow(d.GetCommonDialog(), L"btn_confirm");
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 1);
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"继续重装(5s)", L"继续重装(4s)", L"继续重装(3s)", L"继续重装(2s)",
                                              L"继续重装(1s)", L"继续重装"}));
  EXPECT_EQ(enabled, (std::vector<bool>{false, false, false, false, true}));
  // Twenty ticks of 100 ms with the bubble, then it goes.
  ASSERT_EQ(bubble.size(), 21u);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(bubble[static_cast<std::size_t>(i)]) << i;
  EXPECT_FALSE(bubble[20]);
  EXPECT_TRUE(bubblePicture);
}

TEST_F(ProtocolDlgTest, WaysOutDuringTheCountdown) {
  MakeMachine(false, {});
  struct Case {
    const wchar_t* press;
    std::int64_t result;
  } cases[] = {{L"btn_cancel", 2}, {L"btn_close", 8}, {nullptr, 100}};
  for (const Case& c : cases) {
    Driven<ProtocolDlg> dlg(L"x");
    dlg.WhenShown([&](Driven<ProtocolDlg>& d) {
      if (c.press)
        Click(d.GetCommonDialog(), c.press);
      else
        DlgRecallManager::Instance().CloseAll();
    });
    EXPECT_EQ(dlg.DoModal(nullptr), c.result);
  }
  // A press on the disabled confirm button does nothing.
  Driven<ProtocolDlg> dlg(L"x");
  bool stayed = false;
  dlg.WhenShown([&](Driven<ProtocolDlg>& d) {
    ClickNow(d.GetCommonDialog(), L"chk_protocol");
    ClickNow(d.GetCommonDialog(), L"btn_confirm");
    stayed = d.GetCommonDialog().IsWindow();
    d.GetCommonDialog().EndDialog(2);
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 2);
  EXPECT_TRUE(stayed);
}

// The two support links open the maker's pages through the shell (recorded in shell-open.log).
TEST_F(ProtocolDlgTest, SupportLinksOpenTheMakersPages) {
  MakeMachine(false, {'D'});
  Driven<ProtocolDlg> dlg(L"x");
  dlg.WhenShown([&](Driven<ProtocolDlg>& d) {
    ClickNow(d.GetCommonDialog(), L"link_activation_help");
    ClickNow(d.GetCommonDialog(), L"link_bitlocker_help");
    d.GetCommonDialog().EndDialog(2);
  });
  EXPECT_EQ(dlg.DoModal(nullptr), 2);
  const fs::path opened = machine->Root() / "shell-open.log";
  ASSERT_TRUE(fs::exists(opened));
  const std::string openedText = sandpiper::test::ReadFileBytes(opened);
  EXPECT_NE(openedText.find("help/activation.html"), std::string::npos) << openedText;
  EXPECT_NE(openedText.find("help/bitlocker.html"), std::string::npos) << openedText;
}

}  // namespace
