// The z-order of top-level windows and the activation a press gives: owned windows stay above
// their owners, top-most windows above the rest, and a press on a disabled window activates the
// enabled popup of its owner instead.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

using namespace platform;
using sandpiper::test::TempMachine;
using sandpiper::test::TestWindow;

namespace {

struct ZCase {
  const char* name;
  // Windows made in this order: "X" or "X<Y" (X owned by Y), "X!" top-most, "X-" disabled,
  // "X~" takes no activation.
  std::vector<std::string> windows;
  // Steps: "fg X" SetForegroundWindow, "top X" BringWindowToTop, "bottom X" / "topmost X" /
  // "after X Y" SetWindowPos, "own X Y" SetWindowLongPtrW(GWLP_HWNDPARENT), "press X"
  // ActivateOnPress, "disable X".
  std::vector<std::string> steps;
  std::string order;       // top first, as GW_HWNDFIRST/GW_HWNDNEXT list them
  std::string foreground;  // "" = not looked at
};

void PrintTo(const ZCase& c, std::ostream* os) { *os << c.name; }

class ZOrderTest : public ::testing::TestWithParam<ZCase> {
 protected:
  TempMachine machine_{"[display]\nwidth=1600\nheight=900\n"};
};

std::string ZOrderNameOf(const std::map<std::string, std::unique_ptr<TestWindow>>& wins, HWND h) {
  for (auto& [name, w] : wins)
    if (w->hwnd() == h) return name;
  return "?";
}

TEST_P(ZOrderTest, OrderAfterSteps) {
  const ZCase& c = GetParam();
  std::map<std::string, std::unique_ptr<TestWindow>> wins;
  auto H = [&](const std::string& n) { return wins.at(n)->hwnd(); };
  for (const std::string& spec : c.windows) {
    std::string name = spec.substr(0, 1);
    HWND owner = nullptr;
    auto lt = spec.find('<');
    if (lt != std::string::npos) owner = H(spec.substr(lt + 1, 1));
    DWORD style = WS_VISIBLE | (spec.find('-') != std::string::npos ? WS_DISABLED : 0);
    wins[name] = std::make_unique<TestWindow>(TestWindow::Handler{}, style, owner);
    if (spec.find('!') != std::string::npos)
      SetWindowPos(H(name), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (spec.find('~') != std::string::npos)
      SetWindowLongPtrW(H(name), GWL_EXSTYLE, GetWindowLongPtrW(H(name), GWL_EXSTYLE) | WS_EX_NOACTIVATE);
  }
  for (const std::string& step : c.steps) {
    std::istringstream in(step);
    std::string verb, a, b;
    in >> verb >> a >> b;
    const UINT keep = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    if (verb == "fg") SetForegroundWindow(H(a));
    else if (verb == "top") BringWindowToTop(H(a));
    else if (verb == "bottom") SetWindowPos(H(a), HWND_BOTTOM, 0, 0, 0, 0, keep);
    else if (verb == "topmost") SetWindowPos(H(a), HWND_TOPMOST, 0, 0, 0, 0, keep);
    else if (verb == "after") SetWindowPos(H(a), H(b), 0, 0, 0, 0, keep);
    else if (verb == "own") SetWindowLongPtrW(H(a), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(H(b)));
    else if (verb == "press") ActivateOnPress(H(a));
    else if (verb == "disable") EnableWindow(H(a), FALSE);
    else FAIL() << "unknown step " << step;
  }
  std::string order;
  for (HWND h = GetWindow(H(c.windows[0].substr(0, 1)), GW_HWNDFIRST); h; h = GetWindow(h, GW_HWNDNEXT)) {
    if (!order.empty()) order += ' ';
    order += ZOrderNameOf(wins, h);
  }
  EXPECT_EQ(order, c.order);
  // The window under a point common to all of them is the top one.
  POINT p{5, 5};
  EXPECT_EQ(ZOrderNameOf(wins, WindowFromPoint(p)), c.order.substr(0, 1));
  if (!c.foreground.empty()) {
    EXPECT_EQ(ZOrderNameOf(wins, GetForegroundWindow()), c.foreground);
  }
}

// M the main window, K the mask it owns, D the dialog the mask owns; X another main window.
const ZCase kCases[] = {
    {"NewWindowsGoOnTop", {"M", "X"}, {}, "X M", ""},
    {"ActivatingTheMaskKeepsTheDialogAbove", {"M", "K<M", "D<K"}, {"fg K"}, "D K M", "K"},
    {"ActivatingTheOwnerKeepsItsOwnedWindowsAbove", {"M", "K<M", "D<K"}, {"fg M"}, "D K M", "M"},
    {"BringingTheOwnerToTopBringsItsOwnedWindows", {"M", "K<M", "D<K", "X"}, {"top M"}, "D K M X", ""},
    {"ActivatingADialogBringsItsOwners", {"M", "K<M", "D<K", "X"}, {"fg D"}, "D K M X", "D"},
    {"ActivatingAnOwnedWindowPutsItAboveItsSiblings", {"M", "A<M", "B<M"}, {"fg A"}, "A B M", "A"},
    {"AnOwnerSentToTheBottomTakesItsOwnedWindows", {"M", "K<M", "D<K", "X"}, {"bottom M"}, "X D K M", ""},
    {"AnOwnedWindowCannotGoBelowItsOwner", {"M", "K<M", "D<K"}, {"bottom K"}, "D K M", ""},
    {"InsertAfterStillKeepsOwnedAbove", {"M", "K<M", "X"}, {"after X M"}, "K M X", ""},
    {"AnOwnerSetLaterLiftsTheOwnedWindow", {"A", "B"}, {"own A B"}, "A B", ""},
    {"TopMostStaysAboveNewWindows", {"T!", "M"}, {}, "T M", ""},
    {"TopMostStaysAboveActivatedWindows", {"M", "T!"}, {"fg M"}, "T M", "M"},
    {"WindowsOwnedByATopMostWindowAreTopMost", {"T!", "M", "O<T"}, {"fg M"}, "O T M", "M"},
    {"ATopMostDialogOverItsMaskStaysAboveWhenTheMaskIsActivated", {"M", "K<M", "D<K"}, {"topmost D", "fg K"},
     "D K M", "K"},
    // Presses: the modal state disables the main window and the mask.
    {"PressOnTheDisabledMaskActivatesTheDialog", {"M", "K<M", "D<K"}, {"fg D", "disable M", "disable K", "press K"},
     "D K M", "D"},
    {"PressOnTheDisabledMainWindowActivatesTheDialog", {"M", "K<M", "D<K", "X"},
     {"fg X", "disable M", "disable K", "press M"}, "D K M X", "D"},
    {"PressOnTheDialogActivatesIt", {"M", "K<M", "D<K"}, {"fg M", "disable M", "disable K", "press D"}, "D K M", "D"},
    {"PressOnAnEnabledWindowActivatesIt", {"M", "X"}, {"press M"}, "M X", "M"},
    {"PressOnANoActivateWindowLeavesTheForeground", {"M", "P~<M"}, {"fg M", "press P"}, "P M", "M"},
    {"PressOnADisabledWindowWithoutPopupChangesNothing", {"M-", "X"}, {"fg X", "press M"}, "X M", "X"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZOrderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ZCase>& param) { return std::string(param.param.name); });

TEST(ZOrderPopupTest, EnabledPopupIsTheHighestEnabledWindowOwnedDirectlyOrNot) {
  TempMachine machine{"[display]\nwidth=1600\nheight=900\n"};
  TestWindow m({}, WS_VISIBLE);
  TestWindow k({}, WS_VISIBLE | WS_DISABLED, m.hwnd());
  TestWindow d({}, WS_VISIBLE, k.hwnd());
  TestWindow hidden({}, 0, m.hwnd());
  EXPECT_EQ(GetWindow(m.hwnd(), GW_ENABLEDPOPUP), d.hwnd());
  EXPECT_EQ(GetWindow(k.hwnd(), GW_ENABLEDPOPUP), d.hwnd());
  EXPECT_EQ(GetWindow(d.hwnd(), GW_ENABLEDPOPUP), d.hwnd());  // none: the window itself
  EXPECT_EQ(GetWindow(m.hwnd(), GW_HWNDLAST), m.hwnd());
  EXPECT_EQ(GetWindow(m.hwnd(), GW_HWNDPREV), k.hwnd());
  EXPECT_EQ(GetWindow(m.hwnd(), GW_HWNDFIRST), hidden.hwnd());
  TestWindow child({}, WS_CHILD, m.hwnd());
  EXPECT_EQ(GetWindow(child.hwnd(), GW_HWNDNEXT), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
