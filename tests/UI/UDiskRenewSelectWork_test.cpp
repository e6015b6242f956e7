// The USB-disk select page on the test main window: the make button rule, the debounce of device
// notices on the fake clock, the make and clean flows with their boxes, the image choice, the
// recommended image, the refill of the combo box, and the page's look.
#include "UI/UDiskRenewSelectWorkHandler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "RUV/SystemImageCatalog.h"
#include "platform/disk/Disks.h"
#include "platform/window/ShellNotify.h"
#include "tests/UI/UDiskRenewPageFixture.h"

namespace {

using uitest::TestImage;
using uitest::UDiskRenewPageTest;
using uitest::UsbDiskRecord;

// Adds to the shared page fixture readers for the make and clean buttons and the low-space
// warning, plus helpers that pick an image and send window notices.
class UDiskSelectPageTest : public UDiskRenewPageTest {
 protected:
  // The tests read what the widgets show, looking them up by layout name, rather than the
  // handler's own state; IsDisabled(true) is passed as the page code reads it.
  bool MakeEnabled() { return !Named(L"btn_make_boot_udisk")->IsDisabled(true); }
  bool WarningShown() { return Named(L"wnd_space_not_enough_tip")->IsVisible(false); }
  bool CleanEnabled() { return !Named(L"btn_udisk_clean")->IsDisabled(true); }
  // Answer 1 is the only chooser answer that keeps an image (see
  // TheImageChoiceIsSavedOnlyWhenTheChooserAnswersOne). The dialogs are handed over again before
  // each press, so the handler gets this answer and image.
  void ChooseImage(const SelectedSystemImageInfo& image) {
    chooserResult = 1;
    chooserImage = image;
    Select().SetDialogs(dialogs);
    Select().OnBtnSelectSystem();
  }
  // SendMessage is synchronous, so the page's handler has run when this returns. Any refresh it
  // starts in the background still needs Settle or a clock step to land.
  void Notice(UINT message, WPARAM wParam) { window->SendMessage(message, wParam, 0); }
};

// Each case builds a fresh page. At exactly 0x1E0C00000 bytes with an image, make stays off and
// the warning shows. One byte more enables make and hides the warning. With no image, neither make
// nor the warning appears, so the warning needs an image. Clean follows only whether a disk
// exists.
TEST_F(UDiskSelectPageTest, TheMakeButtonWantsADiskAbove0x1E0C00000BytesAndAnImage) {
  struct Case {
    std::uint64_t size;  // 0: no disk at all
    bool image;
    bool enabled;
    bool warning;
  };
  const Case cases[] = {
      {8000000000ULL, true, false, true},  {0x1E0C00000ULL, true, false, true}, {0x1E0C00001ULL, true, true, false},
      {8000000000ULL, false, false, false}, {0x1E0C00000ULL, false, false, false},
      {0x1E0C00001ULL, false, false, false}, {0, true, false, false},          {0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.image ? " with image" : " without image"));
    // A size of 0 means an empty list, which is why the combo count is expected to be 0.
    SetDevices(c.size ? std::vector<DriveDeviceInfo>{UsbDiskRecord("Stick", c.size)} : std::vector<DriveDeviceInfo>{});
    // Window and page are both dropped, so Make rebuilds them from the devices set just above.
    window.reset();
    page.reset();
    Make();
    // The image is chosen after the page is built, so the button state checked below comes from
    // the recheck that choosing triggers.
    if (c.image) ChooseImage(TestImage());
    EXPECT_EQ(MakeEnabled(), c.enabled);
    EXPECT_EQ(WarningShown(), c.warning);
    EXPECT_EQ(CleanEnabled(), c.size != 0);
    EXPECT_EQ(Combo()->GetCount(), c.size ? 1 : 0);
  }
}

// An empty combo refuses to open: the dropdown event comes back with bDropdown false. After an
// arrival fills the list, the same event reports true.
TEST_F(UDiskSelectPageTest, AnEmptyListKeepsTheDropDownClosed) {
  Make();
  SOUI::EventCBDropdown closed(Combo());
  Combo()->FireEvent(closed);
  EXPECT_FALSE(closed.bDropdown);
  SetDevices({UsbDiskRecord("Stick", 16ULL << 30)});
  Notice(WM_DEVICECHANGE, DBT_DEVICEARRIVAL);
  // Lets the refresh started by the notice finish and fill the combo before the dropdown is tried.
  Settle();
  SOUI::EventCBDropdown open(Combo());
  Combo()->FireEvent(open);
  EXPECT_TRUE(open.bDropdown);
}

// Debounce traced on the fake clock. The first DEVNODES_CHANGED comes 1500 ms after the
// construction refresh, so it refreshes at once (count 2). Four more arrive 200 ms apart, each
// within a second of the last, so each only restarts the timer. The timer fires 1000 ms after the
// last notice (count 3), and the 5000 ms that follow add nothing.
TEST_F(UDiskSelectPageTest, ABurstOfDevNodeChangesRefreshesAtOnceAndOnceMoreASecondAfterTheLast) {
  SetDevices({UsbDiskRecord("Stick", 16ULL << 30)});
  Make();
  // Construction enumerates once.
  ASSERT_EQ(enumerations, 1);
  Advance(1500);  // the construction's refresh time lies more than a second back
  Notice(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED);
  Settle();
  EXPECT_EQ(enumerations, 2);  // at once
  for (int i = 0; i < 4; ++i) {
    Advance(200);
    Notice(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED);  // within the second: timer 56 (re)started
  }
  Settle();
  EXPECT_EQ(enumerations, 2);
  Advance(999);  // 999 ms after the last notice
  EXPECT_EQ(enumerations, 2);
  // At 999 ms the timer has not fired yet.
  EXPECT_EQ(TimerFirings(UDiskRenewSelectWorkHandler::kRefreshTimer), 0);
  Advance(1);  // the timer: the make button, then 32775 refreshes and kills the timer
  EXPECT_EQ(TimerFirings(UDiskRenewSelectWorkHandler::kRefreshTimer), 1);
  EXPECT_EQ(enumerations, 3);
  // The timer fired once and was killed, so it does not repeat.
  Advance(5000);
  EXPECT_EQ(TimerFirings(UDiskRenewSelectWorkHandler::kRefreshTimer), 1);
  EXPECT_EQ(enumerations, 3);
}

// Each case first refreshes by arrival, then arms the refresh timer with a DEVNODES_CHANGED inside
// the second. The notice under test must add exactly one enumeration and leave the timer unfired
// 3000 ms later.
TEST_F(UDiskSelectPageTest, ArrivalRemovalCustomAndShellNoticesRefreshAtOnceAndCancelThePendingTimer) {
  Make();
  struct Case {
    UINT message;
    WPARAM wParam;
  };
  for (const Case& c : {Case{WM_DEVICECHANGE, DBT_DEVICEARRIVAL}, Case{WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE},
                        Case{WM_DEVICECHANGE, DBT_CUSTOMEVENT},
                        Case{UDiskRenewSelectWorkHandler::WM_SHELL_MEDIA_NOTIFY, 0}}) {
    SCOPED_TRACE(std::to_string(c.message) + " " + std::to_string(c.wParam));
    Notice(WM_DEVICECHANGE, DBT_DEVICEARRIVAL);  // a refresh now
    Settle();
    Notice(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED);  // within a second of it: timer 56
    const int before = enumerations;
    const int firings = TimerFirings(UDiskRenewSelectWorkHandler::kRefreshTimer);
    Notice(c.message, c.wParam);
    Settle();
    EXPECT_EQ(enumerations, before + 1);
    Advance(3000);
    EXPECT_EQ(TimerFirings(UDiskRenewSelectWorkHandler::kRefreshTimer), firings);  // killed
    EXPECT_EQ(enumerations, before + 1);
    Advance(10);
  }
  // Other values do nothing.
  const int before = enumerations;
  // A WM_DEVICECHANGE whose wParam is outside the handled set neither refreshes nor arms the
  // timer.
  Notice(WM_DEVICECHANGE, 0x8001);
  Advance(3000);
  EXPECT_EQ(enumerations, before);
}

// An item is the letters, each followed by a colon, then " | " and the name; letters F and G with
// name B give "F:G: | B". A refill follows the new enumeration order and resets the selection from
// index 1 to 0.
TEST_F(UDiskSelectPageTest, TheComboBoxRefillsInListOrderWithItemZeroSelected) {
  SetDevices({UsbDiskRecord("A", 16ULL << 30, {'E'}), UsbDiskRecord("B", 32ULL << 30, {'F', 'G'})});
  Make();
  ASSERT_EQ(Combo()->GetCount(), 2);
  EXPECT_EQ(Combo()->GetLBText(1), L"F:G: | B");
  Combo()->SetCurSel(1);
  // The first name mixes non-ASCII text with markup characters, to show the item text is copied as
  // it is.
  SetDevices({UsbDiskRecord("中文盘 <b>&amp;", 64ULL << 30, {'H'}), UsbDiskRecord("A", 16ULL << 30, {'E'}),
              UsbDiskRecord("C", 8ULL << 30, {'K'})});
  Notice(WM_DEVICECHANGE, DBT_DEVICEARRIVAL);
  Settle();
  ASSERT_EQ(Combo()->GetCount(), 3);
  EXPECT_EQ(Combo()->GetCurSel(), 0);
  EXPECT_EQ(Combo()->GetLBText(0), L"H: | 中文盘 <b>&amp;");  // window text, never markup
  // The handler's list matches the combo after the refill.
  EXPECT_EQ(Select().GetDevices().size(), 3u);
}

// The make flow with the format dialog answering each result, on a Windows 10 and a Windows 7 host.
TEST_F(UDiskSelectPageTest, MakeShowsTheResultBoxOfEachFormatAnswer) {
  // A case gives the host's major version, the format answer, and the second box's lines (empty
  // means only the confirm box shows). It also gives that box's width, the work tab after the
  // flow, whether the refresh timer fires a second later, and an optional refused sector size.
  struct Case {
    int major;
    INT_PTR result;
    std::vector<std::wstring> lines;  // of the result box; empty: no box after the format
    int width;
    int workTab;
    bool timer;
    std::uint32_t unbootableSectorSize = 0;  // the format refused a disk of such sectors
  };
  // The disk label uppercases the letters ('e','F' become E:F:) and shows the size in GiB to two
  // decimals: 15515568128 / 2^30 = 14.45.
  const std::wstring ok = L"U盘[E:F:14.45GB]格式化成功！";
  const std::wstring failed = L"U盘[E:F:14.45GB]格式化失败！";
  const std::vector<std::wstring> win7 = {L"在 Windows 7 系统下制作启动U盘可能会失败。", L"",
                                          L"请使用 Windows 10 及以上版本的电脑制作启动U盘。"};
  // A disk of 4096-byte sectors is told why, on every Windows (the Windows 7 advice would not help).
  const std::vector<std::wstring> sectors = {failed, L"该U盘扇区大小为4096字节，启动盘需512字节扇区", L"错误码：0x2a"};
  // Answer 1 succeeds: the success box, work tab 1, and letters G and H taken from the answer.
  // Answers 2 and 8 fail and show the answer's error code as 0x2a. On a major-6 host they show the
  // three-line Windows 7 advice instead, in a 380-wide box. Answer 100 shows no second box and
  // leaves the timer unarmed. A 4096-byte sector refusal gives its own reason on both hosts.
  const Case cases[] = {
      {10, 1, {ok}, 320, 1, true},          {10, 2, {failed, L"错误码：0x2a"}, 320, 0, true},
      {10, 8, {failed, L"错误码：0x2a"}, 320, 0, true}, {10, 100, {}, 0, 0, false},
      {6, 1, {ok}, 320, 1, true},           {6, 2, win7, 380, 0, true},
      {6, 8, win7, 380, 0, true},           {6, 100, {}, 0, 0, false},
      {10, 2, sectors, 320, 0, true, 4096}, {6, 2, sectors, 320, 0, true, 4096},
  };
  const std::uint64_t size = 15515568128ULL;  // 14.45 GiB
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + " " + std::to_string(c.result));
    window.reset();
    page.reset();
    // A machine of the fixture's kind (the account module beside the program: the download step
    // that a successful format starts asks it for its request headers).
    MakeMachine("[windows]\nCurrentMajorVersionNumber=" + std::to_string(c.major) + "\n");
    std::filesystem::create_directories(DriveC() / "ProgramData" / "Sandpiper");
    SetDevices({UsbDiskRecord("Stick", size, {'e', 'F'})});
    boxes.clear();
    formats.clear();
    // The third and fourth fields are the letters the page keeps on success (checked below as the
    // PE and data letters); the last is the refused sector size.
    formatAnswer = UDiskFormatResult{c.result, 0x2a, 'G', 'H', c.unbootableSectorSize};
    Make();
    ChooseImage(TestImage());
    const int firings = TimerFirings(UDiskRenewSelectWorkHandler::kRefreshTimer);
    // 1 means the page handled the button's command.
    ASSERT_EQ(Command(L"btn_make_boot_udisk", Select().GetPage()), 1);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_TRUE(formats[0].makeBootDisk);
    EXPECT_FALSE(formats[0].largeImage);
    EXPECT_EQ(formats[0].device.Name, "Stick");
    EXPECT_EQ(Select().GetSelectedDevice().Name, "Stick");
    // The confirm box always comes first; a second box appears only when the case lists lines.
    ASSERT_EQ(boxes.size(), c.lines.empty() ? 1u : 2u);
    EXPECT_EQ(boxes[0], (UDiskTextBox{L"提示", L"确定", L"取消", 320, 245, 2,
                                      {L"制作启动U盘会清除所选U盘的所有文件，", L"若有重要资料请备份后重试。", L"",
                                       L"确认开始制作U盘启动盘吗?"}}));
    if (!c.lines.empty()) {
      EXPECT_EQ(boxes[1].lines, c.lines);
      EXPECT_EQ(boxes[1].width, c.width);
      // Box height rule: 245 for the 380-wide advice box, 204 for every other result box.
      EXPECT_EQ(boxes[1].height, c.width == 380 ? 245 : 204);
      EXPECT_EQ(boxes[1].title, L"提示");
      EXPECT_EQ(boxes[1].confirm, L"确定");
      EXPECT_EQ(boxes[1].cancel, L"");
    }
    EXPECT_EQ(WorkTab(), c.workTab);
    // On any answer but 1, both letters read 255.
    EXPECT_EQ(Select().GetPeDriveLetter(), c.result == 1 ? 'G' : 255);
    EXPECT_EQ(Select().GetDataDriveLetter(), c.result == 1 ? 'H' : 255);
    // A second later the refresh timer has fired once after answers 1, 2 and 8, and not after 100.
    Advance(1000);
    EXPECT_EQ(TimerFirings(UDiskRenewSelectWorkHandler::kRefreshTimer), firings + (c.timer ? 1 : 0));
  }
}

// The confirm is answered 1 and the success box is closed with 8. The page still switches to work
// tab 1 and status tab 1 and starts the download once, so success does not depend on how its box
// is closed.
TEST_F(UDiskSelectPageTest, SuccessGoesToTheDownloadEvenWhenTheBoxWasClosedWithItsCloseButton) {
  SetDevices({UsbDiskRecord("Stick", 16ULL << 30)});
  formatAnswer = UDiskFormatResult{1, 0, 'E', 'E'};
  boxAnswers = {1, 8};  // confirm, then the success box closed with its close button
  Make();
  ChooseImage(TestImage());
  Select().OnBtnMakeBootUDisk();
  EXPECT_EQ(WorkTab(), 1);
  EXPECT_EQ(Tab(L"tabctrl_page_udisk_renew_status")->GetCurSel(), 1);
  EXPECT_EQ(page->GetDownloadHandler().GetStartCount(), 1);
}

// Boundary traced: 0xFFFFFFFF (one byte under 4 GiB) leaves the flag off, while 0x100000000
// (exactly 2^32) and 0x100000001 set it.
TEST_F(UDiskSelectPageTest, AMirrorOfExactly4GiBSetsTheLargeImageFlag) {
  SetDevices({UsbDiskRecord("Stick", 16ULL << 30)});
  Make();
  for (auto [mirror, large] : {std::pair<std::int64_t, bool>{0xFFFFFFFFLL, false}, {0x100000000LL, true},
                               {0x100000001LL, true}}) {
    ChooseImage(TestImage(mirror));
    formats.clear();
    boxAnswers = {1};
    // Answer 100 shows no result box and stays on the select page, so the next pass can press make
    // again.
    formatAnswer = UDiskFormatResult{100, 0, 255, 255};
    Select().OnBtnMakeBootUDisk();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].largeImage, large) << mirror;
  }
}

// Confirm answers 2, 8 and 100 all cancel. Three passes of make and clean each show only their
// confirm box, six boxes in all, and nothing is formatted.
TEST_F(UDiskSelectPageTest, ConfirmingNothingFormatsNothing) {
  SetDevices({UsbDiskRecord("Stick", 16ULL << 30)});
  Make();
  ChooseImage(TestImage());
  for (INT_PTR answer : {INT_PTR{2}, INT_PTR{8}, INT_PTR{100}}) {
    boxAnswers = {answer, answer};
    Select().OnBtnMakeBootUDisk();
    Select().OnBtnUDiskClean();
  }
  EXPECT_TRUE(formats.empty());
  EXPECT_EQ(boxes.size(), 6u);
}

// A write-protected stick is in the list with its mark; making or cleaning it asks nothing and
// formats nothing: one box says why.
TEST_F(UDiskSelectPageTest, AWriteProtectedStickIsRefusedWithItsReason) {
  // A read-only device whose display name carries the read-only mark.
  DriveDeviceInfo stick = UsbDiskRecord("Locked", 16ULL << 30, {'e'});
  stick.ReadOnly = true;
  stick.DisplayName += kReadOnlyMark;
  SetDevices({stick});
  Make();
  ChooseImage(TestImage());
  ASSERT_EQ(Select().GetDevices().size(), 1u);
  // The label E:16.00GB comes from 'e' uppercased and 16 GiB.
  const std::vector<std::wstring> why = {L"U盘[E:16.00GB]处于写保护状态，无法写入！",
                                         L"请解除U盘的写保护或更换U盘后重试。"};
  for (const wchar_t* button : {L"btn_make_boot_udisk", L"btn_udisk_clean"}) {
    SCOPED_TRACE(WideToUtf8(button));
    boxes.clear();
    boxAnswers = {1, 1};
    // Although boxAnswers would confirm two boxes, each button shows only the reason box, which
    // has no cancel button.
    ASSERT_EQ(Command(button, Select().GetPage()), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], (UDiskTextBox{L"提示", L"确定", L"", 320, 204, -1, why}));
  }
  EXPECT_TRUE(formats.empty());
  EXPECT_EQ(WorkTab(), 0);
  // A refusal leaves no device chosen.
  EXPECT_TRUE(Select().GetSelectedDevice().Name.empty());
}

// Clean formats the combo's selected item (index 1, "Other", label K:32.00GB) with both flags off,
// then shows the confirm and result boxes. Unlike make, answer 100 still shows a result box (with
// no lines) and still arms the refresh timer. The handler's chosen device, its letters and the
// work tab are left untouched.
TEST_F(UDiskSelectPageTest, CleanFormatsALocalCopyAndShowsItsBox) {
  struct Case {
    INT_PTR result;
    std::vector<std::wstring> lines;
  };
  const std::wstring disk = L"U盘[K:32.00GB]";
  for (const Case& c : {Case{1, {disk + L"格式化成功！"}}, Case{2, {disk + L"格式化失败！", L"错误码：0x5"}},
                        Case{8, {disk + L"格式化失败！", L"错误码：0x5"}}, Case{100, {}}}) {
    SCOPED_TRACE(c.result);
    SetDevices({UsbDiskRecord("A", 16ULL << 30, {'E'}), UsbDiskRecord("Other", 32ULL << 30, {'k'})});
    window.reset();
    page.reset();
    boxes.clear();
    formats.clear();
    formatAnswer = UDiskFormatResult{c.result, 5, 'X', 'Y'};
    Make();
    Combo()->SetCurSel(1);
    const int firings = TimerFirings(UDiskRenewSelectWorkHandler::kRefreshTimer);
    ASSERT_EQ(Command(L"btn_udisk_clean", Select().GetPage()), 1);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].device.Name, "Other");
    EXPECT_FALSE(formats[0].makeBootDisk);
    EXPECT_FALSE(formats[0].largeImage);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], (UDiskTextBox{L"提示", L"确定", L"取消", 320, 204, -1,
                                      {L"该操作将删除所选" + disk + L"的全部文件,", L"确定继续该操作吗?"}}));
    EXPECT_EQ(boxes[1], (UDiskTextBox{L"提示", L"确定", L"", 320, 204, -1, c.lines}));
    // The chosen device, the letters and the work tab stay as they were.
    EXPECT_TRUE(Select().GetSelectedDevice().Name.empty());
    EXPECT_EQ(Select().GetPeDriveLetter(), 255);
    EXPECT_EQ(WorkTab(), 0);
    Advance(1000);
    EXPECT_EQ(TimerFirings(UDiskRenewSelectWorkHandler::kRefreshTimer), firings + 1);
  }
}

// The list shrinks to one device while a stale second item stays selected in the combo. Make and
// clean, though confirmed by boxAnswers, format nothing, choose nothing, and each start a refresh
// (before + 2). That refresh refills the combo to the single listed item.
TEST_F(UDiskSelectPageTest, ASelectionThatNoLongerIndexesTheListFormatsNothingAndRefreshes) {
  SetDevices({UsbDiskRecord("A", 16ULL << 30), UsbDiskRecord("B", 16ULL << 30)});
  Make();
  ChooseImage(TestImage());
  Combo()->SetCurSel(1);
  // A re-enumeration shrank the list; the combo box has not been refilled yet.
  SetDevices({UsbDiskRecord("A", 16ULL << 30)});
  page->GetSelectWorkHandler().RefreshDevices();
  Settle();
  // Appended after the refresh refilled the combo, so the selection again points past the list.
  Combo()->InsertItem(-1, L"stale");
  Combo()->SetCurSel(1);
  ASSERT_EQ(Select().GetDevices().size(), 1u);
  const int before = enumerations;
  boxAnswers = {1, 1};
  Select().OnBtnMakeBootUDisk();
  Settle();
  Combo()->InsertItem(-1, L"stale");
  Combo()->SetCurSel(1);
  Select().OnBtnUDiskClean();
  Settle();
  EXPECT_TRUE(formats.empty());
  EXPECT_TRUE(Select().GetSelectedDevice().Name.empty());
  EXPECT_EQ(enumerations, before + 2);
  EXPECT_EQ(Combo()->GetCount(), 1);  // refilled from the list
}

// The fake enumeration blocks on a gate for up to 10 s. Meanwhile the test reads the old list and
// updates the make button on the UI thread, then opens the gate. If the UI had waited, wait_for
// would have run out and set timedOut.
TEST_F(UDiskSelectPageTest, TheUiDoesNotWaitForARunningEnumeration) {
  SetDevices({UsbDiskRecord("Early", 16ULL << 30)});
  Make();
  std::mutex gateLock;
  std::condition_variable gate;
  bool open = false;
  std::atomic<bool> inside{false};
  std::atomic<bool> timedOut{false};
  services.enumerate = [&](std::vector<DriveDeviceInfo>& out) {
    inside = true;
    std::unique_lock lock(gateLock);
    // Bounded: a UI that waited for the list would leave the gate shut until this runs out.
    timedOut = !gate.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    out.push_back(UsbDiskRecord("Late", 16ULL << 30));
    return TRUE;
  };
  // The replaced enumerate takes effect only once handed to the page.
  Select().SetServices(services);
  Select().RefreshDevices();
  ASSERT_TRUE(uitest::PumpUntil([&] { return inside.load(); }));
  // While the enumeration runs, the UI reads the list it had and works with it.
  ASSERT_EQ(Select().GetDevices().size(), 1u);
  Select().UpdateMakeButtonState();
  {
    std::lock_guard lock(gateLock);
    open = true;
  }
  gate.notify_all();
  Settle();
  EXPECT_FALSE(timedOut.load());
  ASSERT_EQ(Combo()->GetCount(), 1);
  EXPECT_EQ(Combo()->GetLBText(0), L"E: | Late");
}

// A notice that comes while an enumeration runs is not lost. The running enumeration copied the
// empty list before the disk arrived, so the combo stays empty when it ends. One more refresh
// comes 1000 ms later and fills it, and no further one follows.
TEST_F(UDiskSelectPageTest, ANoticeDuringAnEnumerationBringsOneMoreRefreshASecondLater) {
  Make();
  std::mutex gateLock;
  std::condition_variable gate;
  bool open = false;
  std::atomic<bool> inside{false};
  services.enumerate = [&](std::vector<DriveDeviceInfo>& out) {
    // Counts and copies the devices before blocking, so the SetDevices below cannot reach this
    // run.
    ++enumerations;
    {
      std::lock_guard devices(fakeLock);
      out = fakeDevices;  // what the devices were when it looked
    }
    inside = true;
    std::unique_lock lock(gateLock);
    gate.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    return TRUE;
  };
  Select().SetServices(services);
  Select().RefreshDevices();
  ASSERT_TRUE(uitest::PumpUntil([&] { return inside.load(); }));
  // The disk arrives after the running enumeration has looked.
  SetDevices({UsbDiskRecord("Late", 16ULL << 30)});
  Notice(WM_DEVICECHANGE, DBT_DEVICEARRIVAL);
  {
    std::lock_guard lock(gateLock);
    open = true;
  }
  gate.notify_all();
  Settle();
  EXPECT_EQ(Combo()->GetCount(), 0);
  const int before = enumerations;
  Advance(1000);
  EXPECT_EQ(enumerations, before + 1);
  ASSERT_EQ(Combo()->GetCount(), 1);
  Advance(3000);
  EXPECT_EQ(enumerations, before + 1);
}

// Chooser answers 2, 8 and 100 keep no image and save nothing. Only answer 1 stores the image,
// shows its name and saves its mirror_val. The four chooser runs are the three refusals plus the
// accepted one.
TEST_F(UDiskSelectPageTest, TheImageChoiceIsSavedOnlyWhenTheChooserAnswersOne) {
  Make();
  for (INT_PTR result : {INT_PTR{2}, INT_PTR{8}, INT_PTR{100}}) {
    chooserResult = result;
    chooserImage = TestImage();
    Select().SetDialogs(dialogs);
    Select().OnBtnSelectSystem();
    EXPECT_TRUE(Select().GetSelectedImage().system_name.empty());
    EXPECT_EQ(SystemImageCatalog::LoadLastSelectedUDiskImage(), "");
  }
  chooserImage.image.mirror_name = "专业版 23H2";
  chooserImage.image.mirror_val = "w10_pro_23h2";
  chooserImage.image.mirror_url = "https://mirror.example/23h2.iso";
  ChooseImage(chooserImage);
  EXPECT_EQ(Select().GetSelectedImage().image.mirror_name, "专业版 23H2");
  // The online page has a text of the same name: this page's own one.
  EXPECT_EQ(page->GetPageRoot()->FindChildByName(L"text_select_system")->GetWindowText(), L"Windows 10 专业版 23H2");
  EXPECT_EQ(SystemImageCatalog::LoadLastSelectedUDiskImage(), "w10_pro_23h2");
  EXPECT_EQ(chooserRuns, 4);
}

// The start task polls downloader readiness with 100 ms sleeps, and the clock hook makes it ready
// at the fifth poll. The task then asks once for the recommended image and shows it, but does not
// save it as the last choice. Once settled, make is enabled.
TEST_F(UDiskSelectPageTest, TheRecommendationWaitsForTheDownloaderAndIsNotSaved) {
  std::atomic<int> polls{0};
  std::atomic<int> asked{0};
  clock->beforeSleep = [&] {
    if (++polls == 5) window->SetDownloaderReady(true);
  };
  services.downloaderReady = [] { return main_window::IsDownloaderReady(); };
  services.internetReachable = [] { return true; };
  services.recommendedImage = [&] {
    ++asked;
    return std::optional<SelectedSystemImageInfo>(TestImage());
  };
  SetDevices({UsbDiskRecord("Stick", 16ULL << 30)});
  // The page and window are built by hand here, so services and dialogs are set before Show starts
  // the page.
  page = std::make_unique<UDiskRenewHandler>();
  Select().SetServices(services);
  Select().SetDialogs(dialogs);
  window = std::make_unique<sandpiper::test::TestMainWindow>(
      sandpiper::test::TestMainWindow::PageLayouts{L"XML_PAGE_ONLINE_RENEW", L"XML_PAGE_UDISK_RENEW"});
  window->AddPageHandler(*page);
  window->SetMessageHook(WM_RUN_TEXT_TASK, [](WPARAM w, LPARAM) -> std::optional<LRESULT> { return RunTextTaskRecord(w); });
  Show(*window);
  ASSERT_TRUE(uitest::PumpUntil([&] { return !Select().GetSelectedImage().system_name.empty(); }));
  EXPECT_GE(polls.load(), 5);
  // Every sleep of the polling loop is 100 ms.
  for (std::uint64_t ms : clock->Sleeps()) EXPECT_EQ(ms, 100u);
  EXPECT_EQ(asked.load(), 1);
  EXPECT_EQ(page->GetPageRoot()->FindChildByName(L"text_select_system")->GetWindowText(), L"Windows 10 专业版 22H2");
  EXPECT_EQ(SystemImageCatalog::LoadLastSelectedUDiskImage(), "");
  Settle();
  EXPECT_TRUE(MakeEnabled());
}

// With no network, the task probes once, sleeps 1500 ms once and ends without asking for an image
// or probing again.
TEST_F(UDiskSelectPageTest, WithoutTheNetworkThereIsNoImageAndNoRetry) {
  std::atomic<int> probes{0};
  std::atomic<int> asked{0};
  services.internetReachable = [&] {
    ++probes;
    return false;
  };
  services.recommendedImage = [&] {
    ++asked;
    return std::optional<SelectedSystemImageInfo>(TestImage());
  };
  Make();
  // Waits until the single pause has been taken before tearing down.
  ASSERT_TRUE(uitest::PumpUntil([&] { return clock->Slept() >= 1500; }));
  window.reset();
  page.reset();  // joins the task
  EXPECT_EQ(probes.load(), 1);
  EXPECT_EQ(asked.load(), 0);
  EXPECT_EQ(clock->Sleeps(), std::vector<std::uint64_t>{1500});
}

// The downloader never becomes ready, so the task keeps polling. After three sleeps the page is
// destroyed, and the image has still not been asked for.
TEST_F(UDiskSelectPageTest, ClosingThePageEndsTheTaskThatWaitsForTheDownloader) {
  std::atomic<int> asked{0};
  services.downloaderReady = [] { return false; };
  services.internetReachable = [] { return true; };
  waitForStartTasks = false;
  services.recommendedImage = [&] {
    ++asked;
    return std::optional<SelectedSystemImageInfo>(TestImage());
  };
  Make();
  ASSERT_TRUE(uitest::PumpUntil([&] { return clock->Sleeps().size() >= 3; }));
  window.reset();
  page.reset();  // returns only once the task has ended
  EXPECT_EQ(asked.load(), 0);
}

// A handler with a null parent runs on a window that outlives it. Its enumeration is blocked on
// the gate and its refresh timer is armed. The destructor must cancel and finish the task and kill
// the timer, and the late result must not reach the combo.
TEST_F(UDiskSelectPageTest, TheDestructorKillsTimer56AndStopsItsTaskBeforeTheListGoes) {
  // A select page of its own on a window that outlives it.
  window = std::make_unique<sandpiper::test::TestMainWindow>(
      sandpiper::test::TestMainWindow::PageLayouts{L"XML_PAGE_UDISK_RENEW"});
  window->SetMessageHook(WM_RUN_TEXT_TASK, [](WPARAM w, LPARAM) -> std::optional<LRESULT> { return RunTextTaskRecord(w); });
  Show(*window);
  std::mutex gateLock;
  std::condition_variable gate;
  bool open = false;
  std::atomic<bool> inside{false};
  services.enumerate = [&](std::vector<DriveDeviceInfo>& out) {
    inside = true;
    std::unique_lock lock(gateLock);
    gate.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    out.push_back(UsbDiskRecord("Stick", 16ULL << 30));
    return TRUE;
  };
  auto select = std::make_unique<UDiskRenewSelectWorkHandler>(nullptr);
  select->SetServices(services);
  select->SetDialogs(dialogs);
  select->OnInit(window->GetRoot());
  ASSERT_TRUE(uitest::PumpUntil([&] { return inside.load(); }));
  select->OnDeviceChange(DBT_DEVNODES_CHANGED);  // within a second of the refresh: timer 56
  // Kept so the task's state can be read after the handler is gone.
  auto context = select->GetScheduler()->GetContext(UDiskRenewSelectWorkHandler::kUpdateDevicesTask);
  ASSERT_NE(context, nullptr);
  // Lets the enumeration go on once the destructor has asked it to stop.
  std::thread opener([&] {
    // Opens the gate once the context shows kCancel; the yield count bounds the wait so the test
    // cannot hang.
    for (int i = 0; i < 100000 && context->GetState() != task_scheduler::Context::kCancel; ++i) std::this_thread::yield();
    {
      std::lock_guard lock(gateLock);
      open = true;
    }
    gate.notify_all();
  });
  select.reset();  // returns once the task has ended
  opener.join();
  EXPECT_EQ(context->GetStatus(), task_scheduler::Context::kFinished);
  // KillTimer fails because the destructor already removed the timer.
  EXPECT_FALSE(platform::KillTimer(window->m_hWnd, UDiskRenewSelectWorkHandler::kRefreshTimer));  // already gone
  EXPECT_EQ(Combo()->GetCount(), 0);  // the late result changed nothing
}

// Each tool button is handled and opens its dialog once: boot keys, the boot menu (the bcdedit
// button), and the image chooser.
TEST_F(UDiskSelectPageTest, TheSmallToolsOpenTheirDialogs) {
  Make();
  EXPECT_EQ(Command(L"btn_boot_keys", Select().GetPage()), 1);
  EXPECT_EQ(Command(L"btn_bcdedit", Select().GetPage()), 1);
  EXPECT_EQ(bootKeyRuns, 1);
  EXPECT_EQ(bootMenuRuns, 1);
  EXPECT_EQ(Command(L"btn_select_system", Select().GetPage()), 1);
  EXPECT_EQ(chooserRuns, 1);
}

// The image's name fills most of its box: a press on the name is the box's (the chooser opens).
TEST_F(UDiskSelectPageTest, APressOnTheImageNameOpensTheChooser) {
  // Move, press and release at the name text's centre, through the window as a user's click would
  // come.
  Make();
  SOUI::SWindow* name = Named(L"text_select_system");
  ASSERT_NE(name, nullptr);
  const SOUI::CPoint c = name->GetWindowRect().CenterPoint();
  const LPARAM at = MAKELPARAM(c.x, c.y);
  window->SendMessage(WM_MOUSEMOVE, 0, at);
  window->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
  window->SendMessage(WM_LBUTTONUP, 0, at);
  EXPECT_EQ(chooserRuns, 1);
}

// Golden-picture check. With an image, the second, 7 GiB disk selected shows the warning and
// disables make.
TEST_F(UDiskSelectPageTest, TwoDisksWithTheSmallOneSelectedLookRight) {
  SetDevices({UsbDiskRecord("SanDisk Cruzer Blade USB Device", 15515568128ULL, {'E', 'F'}),
              UsbDiskRecord("Kingston DataTraveler", 7ULL << 30, {'G'})});
  // Display names are set by hand to letters, size and name.
  for (auto& d : fakeDevices) d.DisplayName = (d.Letters.size() == 2 ? "E:F: | 14.45GB | " : "G: | 7.00GB | ") + d.Name;
  Make();
  ChooseImage(TestImage());
  Combo()->SetCurSel(1);
  EXPECT_TRUE(WarningShown());
  EXPECT_FALSE(MakeEnabled());
  window->UpdateWindow();
  EXPECT_TRUE(sandpiper::test::MatchesGolden(window->GetSurface(), "udisk_select_small_disk"));
}

// With no disk and no image, both buttons are off, no warning shows and the dropdown stays closed;
// then the picture is compared.
TEST_F(UDiskSelectPageTest, NoDiskLooksRight) {
  Make();
  EXPECT_FALSE(CleanEnabled());
  EXPECT_FALSE(MakeEnabled());
  EXPECT_FALSE(WarningShown());
  SOUI::EventCBDropdown closed(Combo());
  Combo()->FireEvent(closed);
  EXPECT_FALSE(closed.bDropdown);
  window->UpdateWindow();
  EXPECT_TRUE(sandpiper::test::MatchesGolden(window->GetSurface(), "udisk_select_no_disk"));
}

}  // namespace

namespace {

// A machine with one USB image disk and an empty host tree (the host's own disks stay out).
class UDiskSelectPlugTest : public UDiskSelectPageTest {
 protected:
  // The machine has one removable USB disk backed by an image file resized to 16 GiB, plus an
  // empty host root. Enumeration goes through EnumerateDriveDevices while still being counted.
  void SetUp() override {
    UDiskSelectPageTest::SetUp();
    MakeMachine("[host]\nroot=host\n"
                "[disk.1]\nImage=disks/stick.img\nBus=usb\nRemovable=1\nVendor=SanDisk\nProduct=Cruzer Blade\n");
    std::filesystem::create_directories(machine->Root() / "host");
    std::filesystem::create_directories(machine->Root() / "disks");
    std::filesystem::create_directories(DriveC() / "ProgramData" / "Sandpiper");
    std::filesystem::resize_file(machine->WriteFile("disks/stick.img", ""), 16ULL << 30);
    services.enumerate = [this](std::vector<DriveDeviceInfo>& out) {
      ++enumerations;
      return EnumerateDriveDevices(out);
    };
  }
};

// Unplugging disk 1 and pumping the real notices refreshes at once, with no clock movement. The
// combo empties and both buttons turn off. Within the next 3000 ms there is at most one timer
// firing, with one refresh per firing, and then none. Plugging the disk back fills the combo with
// index 0 selected and both buttons on.
TEST_F(UDiskSelectPlugTest, UnpluggingAndPluggingAnImageDiskRefreshesThroughTheRealNotices) {
  Make();
  ChooseImage(TestImage());
  ASSERT_EQ(Combo()->GetCount(), 1);
  // The 16 GiB image shows as 16.00GB in the item.
  EXPECT_NE(Combo()->GetLBText(0).find(L"16.00GB"), std::wstring::npos);
  EXPECT_TRUE(MakeEnabled());
  // A nonzero id shows the page registered for shell notices.
  EXPECT_NE(Select().GetShellNotifyId(), 0u);
  ASSERT_EQ(clock->Slept(), 1500u);  // the recommendation found no network and paused
  Notice(WM_DEVICECHANGE, DBT_DEVICEARRIVAL);  // a refresh now
  Settle();
  Notice(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED);  // within a second of it: timer 56
  const int before = enumerations;
  platform::disk::SetDiskPresent(1, false);
  sandpiper::test::PumpMessages();
  Settle();
  EXPECT_GE(enumerations, before + 1);  // at once, without the clock moving
  EXPECT_EQ(Combo()->GetCount(), 0);
  EXPECT_FALSE(MakeEnabled());
  EXPECT_FALSE(CleanEnabled());
  // The removal notice killed the pending timer; the shell notice that came while the refresh ran
  // may bring one more a second later, and then the timer stays off.
  const int afterUnplug = enumerations;
  Advance(3000);
  const int firings = TimerFirings(UDiskRenewSelectWorkHandler::kRefreshTimer);
  EXPECT_LE(firings, 1);
  EXPECT_EQ(enumerations, afterUnplug + firings);
  Advance(3000);
  EXPECT_EQ(TimerFirings(UDiskRenewSelectWorkHandler::kRefreshTimer), firings);
  EXPECT_EQ(Combo()->GetCount(), 0);

  platform::disk::SetDiskPresent(1, true);
  sandpiper::test::PumpMessages();
  Settle();
  ASSERT_EQ(Combo()->GetCount(), 1);
  EXPECT_EQ(Combo()->GetCurSel(), 0);
  EXPECT_TRUE(MakeEnabled());
  EXPECT_TRUE(CleanEnabled());
}

}  // namespace
