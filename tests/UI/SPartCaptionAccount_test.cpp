// The caption part's account side in a host of the test's own: the error-text table and box, the
// user button, the sign-in and user-centre web dialogs, the QQ sign-in dialog, the account
// module's notifications (31024, 31025, 31028) and the page requests (1166, 1168), with the
// account module and hot-plug plug-in stand-ins. Dialogs are driven from inside their own modal
// loops by steps posted to a window of the test.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Share/DlgRecallManager.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/SDlgQQLogin.h"
#include "UI/SDlgWke.h"
#include "UI/SPartCaption.h"
#include "platform/core/Machine.h"
#include "platform/window/Window.h"
#include "tests/UI/CaptionTestHost.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/TestWindow.h"
#include "uikit/SCaptionEx.h"
#include "uikit/SCtrlPart.h"
#include "uikit/SDlgBaseWnd.h"
#include "uikit/SDlgTipChina.h"
#include "uikit/SImageWndEx.h"

namespace {

// Its scheme is https and its host is exactly the one SetUp stores in QQSignInHosts, which makes
// it the only address in the QQ test that opens the dialog.
constexpr const wchar_t* kQQUrl = L"https://graph.qq.example/oauth?state=1";

// Steps run one at a time, in order, from messages posted to a window of the test, so they run
// inside whichever modal loop is serving messages. A step answers true when it did its work,
// false to be tried again at the next round (bounded by wall time).
class AccountDialogDriver {
 public:
  // The test window answers only kStep, by running one round; every other message gets nullopt.
  AccountDialogDriver()
      : window_([this](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
          if (msg != kStep) return std::nullopt;
          Run();
          return 0;
        }) {}
  // Returns the driver so steps can be chained; all steps are queued before Start.
  AccountDialogDriver& Then(std::function<bool()> step) {
    steps_.push_back(std::move(step));
    return *this;
  }
  // The deadline is 30 seconds from Start. The first round is only posted here, and it is served
  // by whichever loop pumps next, normally the modal loop of the call that follows.
  void Start() {
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    platform::PostMessageW(window_.hwnd(), kStep, 0, 0);
  }
  // True once every step has returned true.
  bool Done() const { return steps_.empty(); }
  std::size_t Left() const { return steps_.size(); }

 private:
  static constexpr UINT kStep = WM_USER + 733;
  // The step leaves the list before it runs and the next round is posted first, so a step that
  // runs a modal loop of its own lets the next step run inside that loop.
  void Run() {
    if (steps_.empty()) return;
    auto step = std::move(steps_.front());
    steps_.pop_front();
    // No round is posted after the deadline, so a step that keeps returning false stops being
    // retried and Done reports it instead of the test hanging.
    if (std::chrono::steady_clock::now() < deadline_) platform::PostMessageW(window_.hwnd(), kStep, 0, 0);
    // A step that was not ready goes back to the front, so later steps never run before it.
    if (!step()) steps_.push_front(std::move(step));
  }
  std::deque<std::function<bool()>> steps_;
  std::chrono::steady_clock::time_point deadline_;
  sandpiper::test::TestWindow window_;
};

// The dialog of a kind on top of the modal stack, once it has laid itself out.
template <class T>
T* TopAccountDialog() {
  // The top window comes from DlgRecallManager. The cast gives nullptr when the top dialog is of
  // another class, and IsWindow drops one that has already been destroyed.
  auto* dlg = dynamic_cast<T*>(SOUI::SHostWnd::FromHwnd(DlgRecallManager::Instance().GetTopWindow()));
  return dlg && dlg->IsWindow() ? dlg : nullptr;
}
// IsCreated is also needed, so a step never reads or clicks a tip before its content exists.
SOUI::SDlgTipChina* TopTip() {
  auto* tip = TopAccountDialog<SOUI::SDlgTipChina>();
  return tip && tip->IsCreated() ? tip : nullptr;
}
// The kind check stops a step meant for the sign-in page from acting on the user centre, and the
// reverse.
SOUI::SDlgWke* TopWeb(int kind) {
  auto* web = TopAccountDialog<SOUI::SDlgWke>();
  return web && web->IsInitialised() && web->GetDlgType() == kind ? web : nullptr;
}
SOUI::SDlgQQLogin* TopQQ() {
  auto* qq = TopAccountDialog<SOUI::SDlgQQLogin>();
  return qq && qq->IsInitialised() ? qq : nullptr;
}
// "<hidden>" stands for both a missing and an invisible child, so a test can check a button is not
// shown, as with the cancel button on the box for a missing user id.
std::wstring TipText(SOUI::SDlgTipChina* tip, const wchar_t* name) {
  SOUI::SWindow* w = tip->FindChildByName(name);
  return w && w->IsVisible() ? w->GetWindowText() : std::wstring(L"<hidden>");
}

// What a tip showed.
struct SeenTip {
  std::vector<std::wstring> lines;
  std::wstring title, ok, cancel;
};
// The tip is read inside the step, before the click, because it is gone once the click ends it.
SeenTip ReadTip(SOUI::SDlgTipChina* tip) {
  return SeenTip{tip->GetLines(), TipText(tip, L"title_name"), TipText(tip, L"btn_ok"), TipText(tip, L"btn_no")};
}

class CaptionAccountTest : public uitest::CaptionTest {
 protected:
  void SetUp() override {
    CaptionTest::SetUp();
    platform::Machine::Set(L"maker", L"QQSignInHosts", L"graph.qq.example");
    WriteAccount({});
    AttachCaption({{SPartCaption::kMsgUserChanged, true}, {SPartCaption::kMsgUserInfoChanged}}, false, false,
                  [&] { WriteAccount({{"server", {{"confirm", false}}}}); });
    // Twenty rounds let the messages from attaching the caption be handled; `seen` is then cleared
    // so each test sees only its own messages.
    for (int i = 0; i < 20; ++i) sandpiper::test::PumpMessages();
    host_->seen.clear();
  }
  // vip.json: a signed-in user "u-42" with the account area on, patched by `extra`.
  void WriteAccount(const nlohmann::json& extra) {
    nlohmann::json j = {{"server", {{"account_enabled", true}}},
                        {"user",
                         {{"id", "u-42"},
                          {"kind", "1"},
                          {"signed_in", true},
                          {"picture", "file:///nowhere/head.png"},
                          {"display_id", "8848"},
                          {"info", {{"name", "小明"}}}}}};
    if (extra.is_object()) j.merge_patch(extra);  // `{}` reads as null, which would replace everything
    // Every call rewrites the whole file from the base account, so patches from an earlier call
    // never carry over.
    machine->WriteFile("vip.json", j.dump());
  }
  std::string MachineFile(const char* name) const {
    const auto file = machine->Root() / name;
    // A missing file reads as empty, so a search in a log never written finds nothing instead of
    // failing.
    return std::filesystem::exists(file) ? sandpiper::test::ReadFileBytes(file) : std::string();
  }
  int CountOf(const std::string& text, const std::string& piece) const {
    int n = 0;
    // The search starts again one character after each hit, so overlaps count: "aa" in "aaa" gives
    // 2.
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
  }
  // The number of "user.37" lines in the module log, which the tests count as sign-outs.
  int SignOuts() const { return CountOf(ModuleCalls(), "user.37\n"); }
  std::wstring SignText() const { return caption_->GetPartWnd()->FindChildByName(L"btn_sign")->GetWindowText(); }
  // Runs the driver's steps while `call` runs (its modal loops serve them).
  void DriveWhile(AccountDialogDriver& driver, const std::function<void()>& call) {
    // Start comes before `call` so the first round is already queued when its modal loop starts;
    // once `call` returns, every step must have run.
    driver.Start();
    call();
    EXPECT_TRUE(driver.Done()) << driver.Left() << " step(s) never ran";
  }
  // A step that clicks a button of the tip on top after reading it.
  static std::function<bool()> AnswerTip(const wchar_t* button, SeenTip* seen = nullptr) {
    // It returns false until a tip is on top, so it waits for the box; the tip is read before the
    // click closes it.
    return [button, seen] {
      SOUI::SDlgTipChina* tip = TopTip();
      if (!tip) return false;
      if (seen) *seen = ReadTip(tip);
      uitest::ClickNow(*tip, button);
      return true;
    };
  }
  // A step that ends the web dialog of a kind on top with a code, noting its sign-in flag.
  static std::function<bool()> EndWeb(int kind, INT_PTR code, int* flag = nullptr) {
    return [kind, code, flag] {
      SOUI::SDlgWke* web = TopWeb(kind);
      if (!web) return false;
      // The flag is read before EndDialog, while the dialog still exists.
      if (flag) *flag = web->GetLoginFlag();
      web->EndDialog(code);
      return true;
    };
  }

};

// ---- The error texts and the error box ----------------------------------------------------------

TEST_F(CaptionAccountTest, ErrorTextTable) {
  // -10 and 500 share a text, and so do -1 and -10003. Codes outside the table, such as 7, 0 and
  // -10004, get the generic text. The -13 and -14 texts hold a '\n', and the rented test splits
  // them there.
  const std::pair<int, const wchar_t*> rows[] = {
      {-10001, L"网络异常，请重新登录"},
      {-10002, L"服务器json解析异常，请重新登录"},
      {-10003, L"用户信息返回异常，请重新登录"},
      {-1, L"用户信息返回异常，请重新登录"},
      {-10, L"当前账号已达到最大的同时登录设备数"},
      {500, L"当前账号已达到最大的同时登录设备数"},
      {-10005, L"获取用户信息出现未知错误"},
      {-10006, L"无法同步用户信息"},
      {-13, L"您的账户涉嫌租借账号行为，我们已暂\n时限制登录，如有异议，请联系客服"},
      {-14, L"你的账户存在异常退款行为，我们已暂\n时限制登录，如有异议，请联系客服"},
      {7, L"未知的错误，请联系客服"},
      {0, L"未知的错误，请联系客服"},
      {-10004, L"未知的错误，请联系客服"},
  };
  for (const auto& [code, text] : rows) EXPECT_EQ(SPartCaption::SignInErrorText(code), text) << code;
}

// OK, cancel and close each end the box; only OK makes ShowSignInError return true. Each time, the
// box is the open error dialog while it shows and is cleared after, and exactly one sign-out
// happens.
TEST_F(CaptionAccountTest, AnUnknownCodeOffersSignInAgainOrCancelAndEverySignsOut) {
  for (const auto& [button, expected] : {std::pair<const wchar_t*, bool>{L"btn_ok", true}, {L"btn_no", false},
                                         {L"btn_close", false}}) {
    SCOPED_TRACE(::WideToUtf8(std::wstring(button)));
    const int signOutsBefore = SignOuts();
    host_->seen.clear();
    SeenTip seen;
    bool heldWhileShown = false;
    AccountDialogDriver driver;
    driver.Then([&] {
      // Checked inside the step because the box exists only while its modal loop runs.
      heldWhileShown = SPartCaption::GetOpenErrorDialog() == TopTip();
      return AnswerTip(button, &seen)();
    });
    // It starts as the opposite of the expected value, so the check fails if the call never
    // assigned it.
    bool result = !expected;
    DriveWhile(driver, [&] { result = caption_->ShowSignInError(7); });
    EXPECT_EQ(result, expected);
    EXPECT_TRUE(heldWhileShown);
    EXPECT_EQ(SPartCaption::GetOpenErrorDialog(), nullptr) << "cleared once the box ended";
    EXPECT_EQ(seen.title, L"提示");
    EXPECT_EQ(seen.lines, (std::vector<std::wstring>{L"未知的错误，请联系客服"}));
    EXPECT_EQ(seen.ok, L"重新登录");
    EXPECT_EQ(seen.cancel, L"取消");
    EXPECT_EQ(SignOuts(), signOutsBefore + 1) << "every shown error signs out";
    // The sign-out announced itself to the host (31024 with 0, 0), which refreshed and sent 1144.
    EXPECT_EQ(host_->seen, (std::vector<std::string>{"31024:0,0", "1144"}));
  }
}

// Code 1 shows no box and signs nobody out. A second error while a box is open returns false at
// once: the modal count stays 1, and the single box gives a single sign-out.
TEST_F(CaptionAccountTest, CodeOneShowsNothingAndASecondErrorWhileOneIsOpenReturnsAtOnce) {
  EXPECT_FALSE(caption_->ShowSignInError(1));
  EXPECT_EQ(SignOuts(), 0) << "nothing shown, nobody signed out";
  std::optional<bool> second;
  std::size_t modalDuringSecond = 0;
  AccountDialogDriver driver;
  driver.Then([&] {
    if (!TopTip()) return false;
    // This runs inside the first box's loop; had it opened another box, the step would block and
    // the count would be 2.
    second = caption_->ShowSignInError(-10);
    modalDuringSecond = DlgRecallManager::Instance().GetModalCount();
    return true;
  });
  driver.Then(AnswerTip(L"btn_no"));
  DriveWhile(driver, [&] { EXPECT_FALSE(caption_->ShowSignInError(-10001)); });
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(*second);
  EXPECT_EQ(modalDuringSecond, 1u) << "no second box";
  EXPECT_EQ(SignOuts(), 1);
}

// For -13 and -14 the box shows the user's ID line and then the table text split at its line
// break, with buttons for signing in again and for customer service. The customer-service button
// leaves the box open and takes it out of the topmost band; OK then ends it with true.
TEST_F(CaptionAccountTest, RentedAndRefundedAccountsShowTheIdAndKeepTheBoxForCustomerService) {
  for (int code : {-13, -14}) {
    SCOPED_TRACE(code);
    SeenTip seen;
    bool openAfterService = false, topmostAfterService = true;
    ::testing::AssertionResult picture = ::testing::AssertionSuccess();
    AccountDialogDriver driver;
    driver.Then([&] {
      SOUI::SDlgTipChina* tip = TopTip();
      if (!tip) return false;
      seen = ReadTip(tip);
      if (code == -13) {
        // The ID line above the two-line text.
        tip->UpdateWindow();
        picture = sandpiper::test::MatchesGolden(tip->GetSurface(), "caption_sign_in_error_rented");
      }
      // The box is made topmost first, so the later check shows that the click removed
      // WS_EX_TOPMOST, not merely that it was never set.
      platform::SetWindowPos(tip->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      uitest::ClickNow(*tip, L"btn_no");  // "联系客服"
      openAfterService = tip->IsWindow() && TopTip() == tip;
      topmostAfterService = (platform::GetWindowLongPtrW(tip->m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
      return true;
    });
    driver.Then(AnswerTip(L"btn_ok"));
    bool result = false;
    DriveWhile(driver, [&] { result = caption_->ShowSignInError(code); });
    EXPECT_TRUE(result);
    // The table's two-line text shows as two lines under the ID (a content line is one line).
    const std::wstring text = SPartCaption::SignInErrorText(code);
    const std::size_t cut = text.find(L'\n');
    ASSERT_NE(cut, std::wstring::npos);
    EXPECT_EQ(seen.lines, (std::vector<std::wstring>{L"ID：8848", text.substr(0, cut), text.substr(cut + 1)}));
    EXPECT_EQ(seen.ok, L"重新登录");
    EXPECT_EQ(seen.cancel, L"联系客服");
    EXPECT_TRUE(picture);
    EXPECT_TRUE(openAfterService) << "the customer-service button keeps the box open";
    EXPECT_FALSE(topmostAfterService) << "and takes it out of the topmost band";
    EXPECT_NE(ModuleCalls().find("url.9\tPebble一键重装系统\tpc_button\t0\thttps://app.example.invalid/\n"),
              std::string::npos)
        << ModuleCalls();
  }
}

TEST_F(CaptionAccountTest, TheDisplayIdAndTheErrorTextEnterAsWindowText) {
  // The display id holds markup and an entity, and the ID line must show them exactly as written,
  // so the text is set as plain window text, not parsed.
  WriteAccount({{"user", {{"display_id", "<b>1</b>&amp;\"x\""}}}});
  std::wstring idLine;
  AccountDialogDriver driver;
  driver.Then([&] {
    SOUI::SDlgTipChina* tip = TopTip();
    if (!tip) return false;
    // Walks every descendant depth first and keeps the last text that starts with "ID："; rfind
    // with position 0 tests only the prefix.
    std::function<void(SOUI::SWindow*)> walk = [&](SOUI::SWindow* w) {
      for (SOUI::SWindow* c = w->GetWindow(SOUI::GSW_FIRSTCHILD); c; c = c->GetWindow(SOUI::GSW_NEXTSIBLING)) {
        if (c->GetWindowText().rfind(L"ID：", 0) == 0) idLine = c->GetWindowText();
        walk(c);
      }
    };
    walk(tip->GetRoot());
    uitest::ClickNow(*tip, L"btn_close");
    return true;
  });
  DriveWhile(driver, [&] { caption_->ShowSignInError(-13); });
  EXPECT_EQ(idLine, L"ID：<b>1</b>&amp;\"x\"");
}

// ---- The account display ---------------------------------------------------------------------------

TEST_F(CaptionAccountTest, TheDisplayFollowsTheAccountModule) {
  // Signed in shows both the button and the picture. Signed out hides the picture. With
  // account_enabled false both are hidden, and a null text skips the text checks. The last row
  // shows that signing in again brings both back.
  struct Row {
    const char* label;
    nlohmann::json account;
    bool signVisible, headVisible;
    const wchar_t* text;
    const wchar_t* tip;
  } const rows[] = {
      {"signed in", {}, true, true, L"个人中心", L"个人中心"},
      {"not signed in", {{"user", {{"signed_in", false}}}}, true, false, L"登录", L"点击登录"},
      {"account area off", {{"server", {{"account_enabled", false}}}}, false, false, nullptr, nullptr},
      {"signed in again", {}, true, true, L"个人中心", L"个人中心"},
  };
  SOUI::SWindow* sign = caption_->GetPartWnd()->FindChildByName(L"btn_sign");
  auto* head = caption_->GetPartWnd()->FindChildByName2<SOUI::SImageWndEx>(L"img_head");
  ASSERT_TRUE(sign && head);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    WriteAccount(r.account);
    caption_->RefreshUserDisplay();
    EXPECT_EQ(sign->IsVisible(), r.signVisible);
    EXPECT_EQ(head->IsVisible(), r.headVisible);
    if (r.text) {
      EXPECT_EQ(sign->GetWindowText(), r.text);
      EXPECT_EQ(sign->GetToolTipText(), r.tip);
    }
  }
  // Two rows are signed in, so at least two requests for the picture address.
  EXPECT_GE(CountOf(ModuleCalls(), "user.19\n"), 2) << "the picture address was asked for each signed-in refresh";
}

// ---- The user button ---------------------------------------------------------------------------------

TEST_F(CaptionAccountTest, WithoutAUserIdTheButtonShowsItsBoxAndAsksTheWindowToClose) {
  // With an empty user id the button shows a box with a single OK and no parent. The main window's
  // close is requested only after the box ends, and it arrives as the host's "close" message.
  WriteAccount({{"user", {{"id", ""}}}});
  SeenTip seen;
  // It starts non-null, so a null from GetParent shows the box really has no parent.
  HWND owner = reinterpret_cast<HWND>(1);
  AccountDialogDriver driver;
  driver.Then([&] {
    SOUI::SDlgTipChina* tip = TopTip();
    if (!tip) return false;
    seen = ReadTip(tip);
    owner = platform::GetParent(tip->m_hWnd);
    uitest::ClickNow(*tip, L"btn_ok");
    return true;
  });
  DriveWhile(driver, [&] { EXPECT_TRUE(caption_->OnUserButton(nullptr)); });
  EXPECT_EQ(seen.title, L"Pebble一键重装系统");
  EXPECT_EQ(seen.lines, (std::vector<std::wstring>{L"网络异常，请重启软件后重试！"}));
  EXPECT_EQ(seen.ok, L"确定");
  EXPECT_EQ(seen.cancel, L"<hidden>");
  EXPECT_EQ(owner, nullptr) << "the box has no parent";
  EXPECT_TRUE(host_->seen.empty()) << "the close request is posted, after the box";
  uitest::PumpUntil([&] { return !host_->seen.empty(); });
  EXPECT_EQ(host_->seen, (std::vector<std::string>{"close"})) << "the main window's close path, never WM_QUIT";
}

TEST_F(CaptionAccountTest, ADeviceLoginOpensTheUserCentreEvenWithAnErrorPending) {
  // Account kind 8 goes straight to the user centre even with error -10 pending; if a box came
  // first, the step would never find the user centre and DriveWhile would report it.
  WriteAccount({{"user", {{"kind", "8"}, {"sign_in_error", -10}}}});
  AccountDialogDriver driver;
  driver.Then(EndWeb(SPartCaption::kUserCentreKind, 1));
  DriveWhile(driver, [&] { caption_->OnUserButton(nullptr); });
  EXPECT_EQ(SignOuts(), 0);
}

TEST_F(CaptionAccountTest, WithoutAnErrorTheButtonOpensTheUserCentre) {
  AccountDialogDriver driver;
  driver.Then(EndWeb(SPartCaption::kUserCentreKind, 1));
  DriveWhile(driver, [&] { caption_->OnUserButton(nullptr); });
  // The user centre runs without being held, unlike the sign-in dialog.
  EXPECT_EQ(caption_->GetWebDialog(), nullptr) << "the user centre is never held";
}

// Error -10 pending and answered with OK opens the sign-in page with flag 0. The caption holds
// that dialog while it runs and releases it after, and page mode 0 is set.
TEST_F(CaptionAccountTest, APendingErrorAnsweredWithSignInAgainOpensTheSignInPageWithFlagZero) {
  WriteAccount({{"user", {{"sign_in_error", -10}}}});
  SeenTip seen;
  int flag = -1;
  bool held = false;
  AccountDialogDriver driver;
  driver.Then(AnswerTip(L"btn_ok", &seen)).Then([&] {
    SOUI::SDlgWke* web = TopWeb(SPartCaption::kSignInKind);
    held = web && caption_->GetWebDialog() == web;
    return EndWeb(SPartCaption::kSignInKind, 8, &flag)();
  });
  DriveWhile(driver, [&] { caption_->OnUserButton(nullptr); });
  EXPECT_EQ(seen.lines, (std::vector<std::wstring>{L"当前账号已达到最大的同时登录设备数"}));
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(held) << "the sign-in dialog is held while it runs";
  EXPECT_EQ(caption_->GetWebDialog(), nullptr);
  EXPECT_NE(ModuleCalls().find("user.22\t0\n"), std::string::npos) << "page mode 0 before the sign-in page";
}

TEST_F(CaptionAccountTest, TheUserCentreEndingWithMinusTwoSignsOutAndRefreshesBeforeReturning) {
  AccountDialogDriver driver;
  driver.Then([&] {
    if (!TopWeb(SPartCaption::kUserCentreKind)) return false;
    // The account is rewritten as signed out before the dialog ends, so the refresh that follows
    // the sign-out reads that state.
    WriteAccount({{"user", {{"signed_in", false}}}});
    return EndWeb(SPartCaption::kUserCentreKind, SPartCaption::kUserCentreSignOut)();
  });
  DriveWhile(driver, [&] { caption_->ShowUserCenter(); });
  EXPECT_EQ(SignOuts(), 1);
  EXPECT_EQ(host_->seen, (std::vector<std::string>{"31024:0,0", "1144"}));
  EXPECT_EQ(SignText(), L"登录");
  // Signed out: the saved sign-in is asked again (and this device signs in without one).
  const std::string calls = ModuleCalls();
  // settings.8 is searched only after the first user.37, which checks it came after the sign-out.
  EXPECT_NE(calls.find("settings.8", calls.find("user.37")), std::string::npos) << calls;
}

// ---- 31024 ---------------------------------------------------------------------------------------------

struct UserChangedRow {
  const char* label;
  bool signInOpen;   // a kind-1 dialog (and a QQ dialog) open when 31024 comes
  const char* kind;  // the account type
  WPARAM wParam;
  LPARAM lParam;
  const wchar_t* answer;  // the error box's button; nullptr: no box expected
  bool closesDialogs;     // the sign-in and QQ dialogs end with 1
  bool reloads;           // the open sign-in page is loaded again
  bool newSignIn;         // a sign-in dialog opens after the box
};

// Each UserChangedRow runs as its own test on the account fixture.
class CaptionUserChangedTest : public CaptionAccountTest, public ::testing::WithParamInterface<UserChangedRow> {};

TEST_P(CaptionUserChangedTest, Row) {
  const UserChangedRow& r = GetParam();
  WriteAccount({{"user", {{"kind", r.kind}}}});
  // The plug-in log is removed so the record checked at the end comes from this row.
  std::filesystem::remove(machine->Root() / "hotplug-calls.log");
  const int pagesBefore = CountOf(ModuleCalls(), "UserLogin/DoMergeLoginNew?");
  int pagesAfterReload = -1;
  bool boxShown = false;
  INT_PTR signInEnd = -1;
  std::size_t modalAtBox = 0;
  bool newSignInSeen = false;
  AccountDialogDriver driver;
  // SendMessageW handles 31024 at once, so any box it opens runs its loop inside the step that
  // sent it, and the box's answer must be a later step.
  auto sendChange = [&] { platform::SendMessageW(host_->m_hWnd, SPartCaption::kMsgUserChanged, r.wParam, r.lParam); };
  auto answerBox = [&] {
    // A new step is made on each call; it notes the box and the modal depth, then clicks the row's
    // answer.
    return [&]() -> bool {
      SOUI::SDlgTipChina* tip = TopTip();
      if (!tip) return false;
      boxShown = true;
      modalAtBox = DlgRecallManager::Instance().GetModalCount();
      uitest::ClickNow(*tip, r.answer);
      return true;
    };
  };
  if (r.signInOpen) {
    // The sign-in page asks for QQ; the QQ dialog opens over it; then the notification comes.
    driver.Then([&] {
      SOUI::SDlgWke* web = TopWeb(SPartCaption::kSignInKind);
      if (!web) return false;
      web->SetQQLoginUrl(kQQUrl);
      // The request is posted to the host with the sign-in dialog's window as wParam, the way the
      // page would ask; the QQ dialog then opens over the sign-in page.
      platform::PostMessageW(host_->m_hWnd, SOUI::UM_MAIN_QQ_LOGIN, reinterpret_cast<WPARAM>(web->m_hWnd), 0);
      return true;
    });
    driver.Then([&] {
      if (!TopQQ()) return false;
      sendChange();  // a box runs inside this step; its answer is the next step
      // Counted right after 31024 has been handled, while the sign-in page is still open.
      if (r.reloads) pagesAfterReload = CountOf(ModuleCalls(), "UserLogin/DoMergeLoginNew?");
      return true;
    });
    if (r.answer) driver.Then(answerBox());
    // When 31024 leaves the dialogs open, the test ends QQ with 8 and the sign-in page with 2
    // itself, so the end codes show who closed them.
    if (!r.closesDialogs) {
      driver.Then([&] {
        if (!TopQQ()) return false;
        TopQQ()->EndDialog(8);
        return true;
      });
      driver.Then(EndWeb(SPartCaption::kSignInKind, 2));
    }
    // Opening the sign-in dialog runs the whole sequence inside its modal loop.
    DriveWhile(driver, [&] { signInEnd = caption_->ShowSignInDialog(0); });
  } else {
    if (r.answer) driver.Then(answerBox());
    if (r.newSignIn)
      driver.Then([&] {
        if (!TopWeb(SPartCaption::kSignInKind)) return false;
        newSignInSeen = true;
        return EndWeb(SPartCaption::kSignInKind, 2)();
      });
    // With no box or dialog expected, the notification is sent without a driver.
    if (driver.Left() > 0) {
      DriveWhile(driver, sendChange);
    } else {
      sendChange();
    }
  }
  EXPECT_EQ(boxShown, r.answer != nullptr);
  if (r.signInOpen) {
    // If 31024 closed the dialogs, both ended with 1; otherwise they carry the test's own codes.
    EXPECT_EQ(signInEnd, r.closesDialogs ? 1 : 2);
    EXPECT_EQ(caption_->GetLastQQEndCode(), r.closesDialogs ? 1 : 8);
    if (r.answer) {
      EXPECT_EQ(modalAtBox, 3u) << "the box over the QQ dialog over the sign-in page, no other";
    }
  }
  if (r.reloads) {
    // Plus two: one build when the page opened and one when it was loaded again.
    EXPECT_EQ(pagesAfterReload, pagesBefore + 2) << "the page was built again (the first build was the opening)";
  }
  EXPECT_EQ(newSignInSeen, r.newSignIn);
  EXPECT_EQ(caption_->GetWebDialog(), nullptr);
  EXPECT_EQ(caption_->GetQQDialog(), nullptr);
  // In every row: the display refreshed, the plug-in got the user record, 1144 went to the host.
  EXPECT_NE(ModuleCalls().find("server.27\n"), std::string::npos);
  EXPECT_NE(MachineFile("hotplug-calls.log").find("user\t{\"name\":\"小明\",\"u_id\":\"u-42\"}\n"), std::string::npos)
      << MachineFile("hotplug-calls.log");
  EXPECT_NE(std::find(host_->seen.begin(), host_->seen.end(), "1144"), host_->seen.end());
}

// The labels become test names, which is why they are plain identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptionUserChangedTest,
    ::testing::Values(
        UserChangedRow{"SignedInWithBothDialogsOpen", true, "1", 1, 0, nullptr, true, false, false},
        UserChangedRow{"DeviceLoginLeavesTheDialogs", true, "8", 1, 0, nullptr, false, false, false},
        UserChangedRow{"ErrorWithTheSignInPageOpenReloadsIt", true, "1", 0, -10, L"btn_ok", false, true, false},
        UserChangedRow{"SignedInWithNothingOpen", false, "1", 1, 0, nullptr, false, false, false},
        UserChangedRow{"ErrorAcceptedOpensTheSignInPage", false, "1", 0, -10, L"btn_ok", false, false, true},
        UserChangedRow{"ErrorCancelledOpensNothing", false, "1", 0, -10, L"btn_no", false, false, false},
        UserChangedRow{"SignOutNotice", false, "1", 0, 0, nullptr, false, false, false}),
    [](const ::testing::TestParamInfo<UserChangedRow>& p) { return std::string(p.param.label); });

// ---- 1166, 1168, 31025, 31028 --------------------------------------------------------------------------

TEST_F(CaptionAccountTest, SignInAskedByTheUserCentreReopensItAfterwards) {
  std::vector<std::string> order;
  int flag = -1;
  AccountDialogDriver driver;
  driver.Then([&] {
    if (!TopWeb(SPartCaption::kSignInKind)) return false;
    order.push_back("sign-in");
    return EndWeb(SPartCaption::kSignInKind, 8, &flag)();
  });
  driver.Then([&] {
    if (!TopWeb(SPartCaption::kUserCentreKind)) return false;
    order.push_back("user centre");
    return EndWeb(SPartCaption::kUserCentreKind, 1)();
  });
  DriveWhile(driver, [&] { caption_->OnUserMessage(SOUI::UM_MAIN_USER_LOGIN, 4, 2); });
  EXPECT_EQ(order, (std::vector<std::string>{"sign-in", "user centre"}));
  EXPECT_EQ(flag, 2) << "lParam is the sign-in method flag";
  // From another kind only the sign-in page opens.
  AccountDialogDriver once;
  once.Then(EndWeb(SPartCaption::kSignInKind, 8));
  DriveWhile(once, [&] { caption_->OnUserMessage(SOUI::UM_MAIN_USER_LOGIN, 9, 0); });
  EXPECT_TRUE(DlgRecallManager::Instance().IsEmpty());
}

// Without a held sign-in dialog nothing happens. With one, the QQ dialog opens only for https on
// exactly the allowed host; http, another host, a user-info '@', a backslash before '@', a longer
// host ending, a file: URL and an empty string are all refused.
TEST_F(CaptionAccountTest, QQSignInOnlyWhileASignInDialogIsHeldAndOnlyOnQQHosts) {
  // Without a held dialog: nothing, whatever wParam names.
  caption_->OnUserMessage(SOUI::UM_MAIN_QQ_LOGIN, 0, 0);
  EXPECT_EQ(caption_->GetLastQQEndCode(), 0);
  EXPECT_TRUE(DlgRecallManager::Instance().IsEmpty());
  struct Case {
    const wchar_t* url;
    bool opens;
  } const cases[] = {{kQQUrl, true},
                     {L"http://graph.qq.example/oauth", false},
                     {L"https://evil.example/oauth", false},
                     {L"https://graph.qq.example@evil.example/", false},
                     {L"https://graph.qq.example\\@evil.example/oauth", false},
                     {L"https://graph.qq.example.evil.example/", false},
                     {L"file:///C:/Windows/notepad.exe", false},
                     {L"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::WideToUtf8(std::wstring(c.url)));
    std::wstring qqUrl;
    bool qqHeld = false;
    AccountDialogDriver driver;
    driver.Then([&] {
      SOUI::SDlgWke* web = TopWeb(SPartCaption::kSignInKind);
      if (!web) return false;
      web->SetQQLoginUrl(c.url);
      // wParam names no dialog: the address is read from the dialog the caption holds.
      caption_->OnUserMessage(SOUI::UM_MAIN_QQ_LOGIN, 0, 0);
      web->EndDialog(2);
      return true;
    });
    if (c.opens) {
      // The QQ dialog runs inside the step above; this one ends it.
      driver.Then([&] {
        SOUI::SDlgQQLogin* qq = TopQQ();
        if (!qq) return false;
        qqUrl = qq->GetUrl();
        qqHeld = caption_->GetQQDialog() == qq;
        // Closing the QQ window this way leaves 8 as its end code, as the check below expects.
        qq->PostMessage(WM_CLOSE);
        return true;
      });
    }
    DriveWhile(driver, [&] { caption_->ShowSignInDialog(0); });
    // A non-empty address shows the QQ dialog opened; the refused cases never run the second step.
    EXPECT_EQ(!qqUrl.empty(), c.opens);
    if (c.opens) {
      EXPECT_EQ(qqUrl, c.url);
      EXPECT_TRUE(qqHeld);
      EXPECT_EQ(caption_->GetLastQQEndCode(), 8);
    }
    EXPECT_EQ(caption_->GetQQDialog(), nullptr);
  }
}

TEST_F(CaptionAccountTest, CustomerServiceAndAFailedSignInCheck) {
  // Customer service from the caption logs a module call with pc_login, where the bottom bar's
  // logs pc_button.
  caption_->OnUserMessage(SPartCaption::kMsgCustomerService, 0, 0);
  EXPECT_NE(ModuleCalls().find("url.9\tPebble一键重装系统\tpc_login\t0\thttps://app.example.invalid/\n"), std::string::npos)
      << ModuleCalls();
  // 31028 without a code: nothing.
  caption_->OnUserMessage(SPartCaption::kMsgSignInCheckFailed, 0, 0);
  EXPECT_EQ(SignOuts(), 0);
  // With a code: the box, then the sign-in page when accepted.
  bool signIn = false;
  AccountDialogDriver driver;
  driver.Then(AnswerTip(L"btn_ok")).Then([&] {
    if (!TopWeb(SPartCaption::kSignInKind)) return false;
    signIn = true;
    return EndWeb(SPartCaption::kSignInKind, 8)();
  });
  // With code -10002 the box shows, OK opens the sign-in page, and exactly one sign-out happens.
  DriveWhile(driver, [&] { caption_->OnUserMessage(SPartCaption::kMsgSignInCheckFailed, 0, -10002); });
  EXPECT_TRUE(signIn);
  EXPECT_EQ(SignOuts(), 1);
}

TEST_F(CaptionAccountTest, TheUserButtonIsWiredToTheClick) {
  // A click on "btn_sign" reaches OnUserButton: the user centre opens.
  AccountDialogDriver driver;
  driver.Then(EndWeb(SPartCaption::kUserCentreKind, 1));
  // No assertion follows because DriveWhile's Done check is the test: the step only completes if
  // the click opened the user centre.
  DriveWhile(driver, [&] { uitest::ClickNow(*host_, L"btn_sign"); });
}

}  // namespace
