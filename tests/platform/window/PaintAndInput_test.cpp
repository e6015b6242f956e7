// Invalid areas and WM_PAINT; capture, cursor and key state; injected key and mouse input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/ThreadId.h"
#include "platform/window/Window.h"
#include "platform/window/WindowBackEnd.h"
#include "tests/fixtures/TempMachine.h"
#include "tests/fixtures/TestWindow.h"

using namespace platform;
using sandpiper::test::TempMachine;
using sandpiper::test::TestWindow;

namespace {

// RECT has no equality operator, so the four fields are compared one by one.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// What the thread's queue gives now, dispatching each message.
std::vector<MSG> Pump() {
  std::vector<MSG> out;
  MSG msg;
  // The cap of 100 ends the loop when the queue never empties, as with a WM_PAINT that a procedure
  // keeps leaving invalid.
  for (int i = 0; i < 100 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    out.push_back(msg);
    DispatchMessageW(&msg);
  }
  return out;
}

// Reduces messages to their ids for the gmock matchers.
std::vector<UINT> MessagesOf(const std::vector<MSG>& msgs) {
  std::vector<UINT> out;
  for (const auto& m : msgs) out.push_back(m.message);
  return out;
}

class PaintTest : public ::testing::Test {
 protected:
  // Drains whatever earlier tests left in this thread's queue, so each test sees only its own
  // messages.
  void SetUp() override { Pump(); }
  TempMachine machine_;
};

TEST_F(PaintTest, ShownWindowGetsOnePaintAfterPostedMessagesUntilValidated) {
  TestWindow w({}, WS_VISIBLE);  // shown: all of it is invalid
  RECT update{};
  EXPECT_TRUE(GetUpdateRect(w.hwnd(), &update, FALSE));
  // After creation with WS_VISIBLE, the whole 200 by 100 client area is invalid.
  EXPECT_TRUE(SameRect(update, RECT{0, 0, 200, 100}));
  PostMessageW(w.hwnd(), WM_USER, 0, 0);
  const auto msgs = Pump();  // DefWindowProcW validates on WM_PAINT
  // The posted WM_USER comes out first because WM_PAINT is only produced once no posted message is
  // waiting.
  EXPECT_THAT(MessagesOf(msgs), ::testing::ElementsAre(WM_USER, WM_PAINT));
  EXPECT_EQ(msgs[1].hwnd, w.hwnd());
  EXPECT_FALSE(GetUpdateRect(w.hwnd(), &update, FALSE));
  EXPECT_TRUE(Pump().empty());
}

TEST_F(PaintTest, PaintKeepsComingWhileTheProcedureLeavesTheAreaInvalid) {
  int paints = 0;
  TestWindow w([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_PAINT) return std::nullopt;
    ++paints;
    return 0;  // does not validate
  }, WS_VISIBLE);
  MSG msg;
  // Each of the three peeks yields another WM_PAINT because the area is still invalid after every
  // dispatch.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(paints, 3);
  ValidateRect(w.hwnd(), nullptr);
  // Once the area is validated, no WM_PAINT remains and the queue is empty.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(PaintTest, InvalidAreaGrowsIsClippedAndShrinksByWholeSides) {
  TestWindow w;  // hidden: invalid areas wait until it is shown
  ValidateRect(w.hwnd(), nullptr);
  RECT a{10, 10, 20, 20}, b{50, 5, 300, 30};
  InvalidateRect(w.hwnd(), &a, TRUE);
  // b reaches x 300, past the 200-wide client area, so the union {10,5,300,30} is clipped to
  // {10,5,200,30}.
  InvalidateRect(w.hwnd(), &b, TRUE);
  RECT update{};
  ASSERT_TRUE(GetUpdateRect(w.hwnd(), &update, FALSE));
  EXPECT_TRUE(SameRect(update, RECT{10, 5, 200, 30}));  // one bounding rectangle, inside the client area
  EXPECT_TRUE(Pump().empty());                          // hidden: no WM_PAINT
  RECT left{0, 0, 100, 100};
  // This rectangle spans the full height of the update area (5 to 30) and its left edge, so that
  // side moves in to 100 and the rest stays.
  ValidateRect(w.hwnd(), &left);
  ASSERT_TRUE(GetUpdateRect(w.hwnd(), &update, FALSE));
  EXPECT_TRUE(SameRect(update, RECT{100, 5, 200, 30}));
  RECT middle{150, 10, 160, 20};  // covers no whole side: nothing changes
  ValidateRect(w.hwnd(), &middle);
  ASSERT_TRUE(GetUpdateRect(w.hwnd(), &update, FALSE));
  EXPECT_TRUE(SameRect(update, RECT{100, 5, 200, 30}));
  RECT outside{500, 500, 600, 600};
  // This rectangle lies wholly outside the client area and clips to nothing, so the union is
  // unchanged.
  InvalidateRect(w.hwnd(), &outside, TRUE);
  ASSERT_TRUE(GetUpdateRect(w.hwnd(), &update, FALSE));
  EXPECT_TRUE(SameRect(update, RECT{100, 5, 200, 30}));

  ShowWindow(w.hwnd(), SW_SHOWNA);
  // Showing the window lets the invalid area that was waiting produce a WM_PAINT.
  EXPECT_THAT(MessagesOf(Pump()), ::testing::Contains(WM_PAINT));
  ShowWindow(w.hwnd(), SW_MINIMIZE);
  InvalidateRect(w.hwnd(), nullptr, TRUE);
  EXPECT_THAT(MessagesOf(Pump()), ::testing::Not(::testing::Contains(WM_PAINT)));  // minimised
}

TEST_F(PaintTest, UpdateWindowPaintsAtOnceAndNullInvalidatesEveryWindow) {
  int paints = 0;
  TestWindow w([&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_PAINT) ++paints;
    return std::nullopt;
  }, WS_VISIBLE);
  // The paint is counted without any pumping, so UpdateWindow calls the procedure directly; the
  // procedure defers to the default one, which validates.
  EXPECT_TRUE(UpdateWindow(w.hwnd()));
  EXPECT_EQ(paints, 1);
  EXPECT_TRUE(UpdateWindow(w.hwnd()));  // nothing invalid any more
  EXPECT_EQ(paints, 1);
  TestWindow other({}, WS_VISIBLE);
  ValidateRect(other.hwnd(), nullptr);
  // A null window invalidates every window, including other, which was just validated.
  EXPECT_TRUE(InvalidateRect(nullptr, nullptr, TRUE));
  EXPECT_TRUE(GetUpdateRect(w.hwnd(), nullptr, FALSE));
  EXPECT_TRUE(GetUpdateRect(other.hwnd(), nullptr, FALSE));
  SetLastError(0);
  // A handle that names no window fails.
  EXPECT_FALSE(InvalidateRect(reinterpret_cast<HWND>(0x1234), nullptr, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// ---- Input -----------------------------------------------------------------------------------

// Releases every key and button a test left down (the input state belongs to the process).
class InputTest : public ::testing::Test {
 protected:
  // Capture and queued messages are per-thread state that a previous test may have left behind.
  void SetUp() override {
    ReleaseCapture();
    Pump();
  }
  void TearDown() override {
    // The high bit 0x8000 of GetAsyncKeyState means the key or button is down now; each pressed
    // mouse button gets its matching up message.
    for (int vk : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON})
      if (GetAsyncKeyState(vk) & 0x8000) InjectMouseInput(vk == VK_LBUTTON ? WM_LBUTTONUP : vk == VK_RBUTTON ? WM_RBUTTONUP : WM_MBUTTONUP, POINT{0, 0});
    // Virtual-key codes 1 through 0xFE are swept, and any that is still down is released.
    for (int vk = 1; vk < 0xFF; ++vk)
      if (GetAsyncKeyState(vk) & 0x8000) InjectKeyInput(vk, false);
    Pump();
  }
  TempMachine machine_;
};

TEST_F(InputTest, KeysGoToTheFocusOfTheForegroundThreadWithWindowsBits) {
  TestWindow top({}, WS_VISIBLE);
  TestWindow focus({}, WS_CHILD | WS_VISIBLE, top.hwnd());
  SetForegroundWindow(top.hwnd());
  SetFocus(focus.hwnd());
  Pump();
  // The injection returns the window it went to, which is the focus child of the foreground
  // window, not the top-level window.
  EXPECT_EQ(InjectKeyInput('A', true, 0x1E), focus.hwnd());
  EXPECT_TRUE(GetAsyncKeyState('A') & 0x8000);  // at once
  EXPECT_FALSE(GetKeyState('A') & 0x8000);      // not before the message is taken
  EXPECT_EQ(InjectKeyInput('A', true, 0x1E), focus.hwnd());  // auto-repeat
  EXPECT_EQ(InjectKeyInput('A', false, 0x1E), focus.hwnd());
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_KEYDOWN);
  EXPECT_EQ(msg.hwnd, focus.hwnd());
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>('A'));
  // The repeat count 1 sits in the low 16 bits and the scan code 0x1E in bits 16 to 23.
  EXPECT_EQ(static_cast<DWORD>(msg.lParam), 0x001E0001u);
  EXPECT_TRUE(GetKeyState('A') & 0x8000);  // the state that came with the message
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  // Bit 30 is set because the key was already down, so this is the repeated press.
  EXPECT_EQ(static_cast<DWORD>(msg.lParam), 0x401E0001u);  // previous state: down
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_KEYUP);
  // Bits 30 and 31 are both set: the key was down before and is now going up.
  EXPECT_EQ(static_cast<DWORD>(msg.lParam), 0xC01E0001u);
  EXPECT_FALSE(GetKeyState('A') & 0x8000);

  // With left Alt held, both Alt and the following F4 come out as WM_SYSKEYDOWN.
  InjectKeyInput(VK_LMENU, true);
  InjectKeyInput(VK_F4, true);
  auto msgs = Pump();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].message, WM_SYSKEYDOWN);
  EXPECT_EQ(msgs[0].wParam, static_cast<WPARAM>(VK_MENU));  // the generic key is named
  EXPECT_EQ(msgs[1].message, WM_SYSKEYDOWN);
  // Bit 29 is the Alt context flag.
  EXPECT_TRUE(msgs[1].lParam & (1 << 29));  // alt is down
  EXPECT_TRUE(GetKeyState(VK_MENU) & 0x8000);
  // The left-hand key and the generic VK_MENU read as down, while the right-hand one does not.
  EXPECT_TRUE(GetKeyState(VK_LMENU) & 0x8000);
  EXPECT_FALSE(GetKeyState(VK_RMENU) & 0x8000);
}

TEST_F(InputTest, KeysWithoutAForegroundWindowOfThisProcessGoNowhere) {
  TestWindow w({}, WS_VISIBLE);
  SetForegroundWindow(w.hwnd());
  HWND h = w.hwnd();
  // Destroying the foreground window leaves this process without one, so the next key finds no
  // target.
  DestroyWindow(h);
  EXPECT_EQ(InjectKeyInput('B', true), nullptr);
  EXPECT_TRUE(Pump().empty());
  SetLastError(0);
  // Key code 0 is refused as an invalid parameter, not just left undelivered.
  EXPECT_EQ(InjectKeyInput(0, true), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(InputTest, MouseGoesToTheWindowUnderThePointOrTheCaptureInClientCoordinates) {
  TestWindow top({}, WS_VISIBLE), child({}, WS_CHILD | WS_VISIBLE, top.hwnd()), other({}, WS_VISIBLE);
  MoveWindow(top.hwnd(), 100, 100, 400, 300, TRUE);
  MoveWindow(child.hwnd(), 10, 10, 50, 50, TRUE);
  MoveWindow(other.hwnd(), 800, 100, 100, 100, TRUE);
  Pump();

  // The point lies over child, whose screen origin is 110,110 (top at 100,100 plus 10,10), so the
  // message carries 10,20.
  EXPECT_EQ(InjectMouseInput(WM_LBUTTONDOWN, POINT{120, 130}), child.hwnd());
  POINT cursor{};
  ASSERT_TRUE(GetCursorPos(&cursor));
  EXPECT_EQ(cursor.x, 120);
  EXPECT_EQ(cursor.y, 130);
  EXPECT_EQ(InjectMouseInput(WM_MOUSEMOVE, POINT{300, 200}), top.hwnd());
  // Only the later move survives the merge: 301-100 and 202-100 give 201,102 in top's client
  // coordinates.
  EXPECT_EQ(InjectMouseInput(WM_MOUSEMOVE, POINT{301, 202}), top.hwnd());  // merges into the one before
  auto msgs = Pump();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(GET_X_LPARAM(msgs[0].lParam), 10);
  EXPECT_EQ(GET_Y_LPARAM(msgs[0].lParam), 20);
  // The button just pressed shows in wParam as MK_LBUTTON.
  EXPECT_EQ(msgs[0].wParam, static_cast<WPARAM>(MK_LBUTTON));
  EXPECT_EQ(msgs[1].message, WM_MOUSEMOVE);
  EXPECT_EQ(GET_X_LPARAM(msgs[1].lParam), 201);
  EXPECT_EQ(GET_Y_LPARAM(msgs[1].lParam), 102);

  SetCapture(top.hwnd());
  // With capture set, the message goes to top even over other. 850-100 gives x 750, and wParam is
  // 0 because the left button is up in this message.
  EXPECT_EQ(InjectMouseInput(WM_LBUTTONUP, POINT{850, 150}), top.hwnd());  // over the other window
  msgs = Pump();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(msgs[0].lParam), 750);
  EXPECT_EQ(msgs[0].wParam, 0u);
  ReleaseCapture();
  // Without capture, the wheel message goes to the window under the point.
  EXPECT_EQ(InjectMouseInput(WM_MOUSEWHEEL, POINT{850, 150}, -WHEEL_DELTA), other.hwnd());
  msgs = Pump();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(msgs[0].wParam), -WHEEL_DELTA);
  EXPECT_EQ(GET_X_LPARAM(msgs[0].lParam), 850);  // wheel messages carry screen coordinates

  EnableWindow(other.hwnd(), FALSE);
  // A disabled window under the point receives nothing, and a point over no window is delivered
  // nowhere; both calls return null.
  EXPECT_EQ(InjectMouseInput(WM_LBUTTONDOWN, POINT{850, 150}), nullptr);
  EXPECT_EQ(InjectMouseInput(WM_LBUTTONUP, POINT{1500, 900}), nullptr);  // nothing there
  EXPECT_TRUE(Pump().empty());
}

TEST_F(InputTest, CaptureBelongsToItsThreadAndEndsWithItsWindow) {
  TestWindow w;
  HWND foreign = nullptr;
  // Seeded with a non-null value, so reading null proves GetCapture ran on the other thread.
  HWND seenThere = reinterpret_cast<HWND>(1);
  DWORD error = 0;
  ASSERT_EQ(SetCapture(w.hwnd()), nullptr);
  std::thread([&] {
    TestWindow there;
    foreign = there.hwnd();
    // The capture set on the main thread is not seen from this thread.
    seenThere = GetCapture();
    SetLastError(0);
    // A thread cannot take capture for another thread's window; the attempt fails with
    // ERROR_ACCESS_DENIED and leaves the main thread's capture as it was.
    EXPECT_EQ(SetCapture(w.hwnd()), nullptr);
    error = GetLastError();
  }).join();
  EXPECT_EQ(seenThere, nullptr);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetCapture(), w.hwnd());
  {
    TestWindow shortLived;
    // Destroying the capture window at the end of the block clears the capture.
    SetCapture(shortLived.hwnd());
  }
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_NE(foreign, nullptr);
}

TEST_F(InputTest, CursorStaysOnTheScreen) {
  // Coordinates are clamped to the screen: x -50 becomes 0 and y 5000 becomes 1079, the bottom
  // row.
  ASSERT_TRUE(SetCursorPos(-50, 5000));
  POINT p{};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 1079);
  // A null output pointer fails rather than crashing.
  EXPECT_FALSE(GetCursorPos(nullptr));
}

TEST_F(InputTest, ToggleAndPressedSinceBits) {
  TestWindow w({}, WS_VISIBLE);
  SetForegroundWindow(w.hwnd());
  // Bit 0 of GetAsyncKeyState means pressed since the last ask, and reading it clears it.
  const bool wasToggled = GetAsyncKeyState(VK_CAPITAL) & 1;  // clears "pressed since"
  (void)wasToggled;
  InjectKeyInput(VK_CAPITAL, true);
  InjectKeyInput(VK_CAPITAL, false);
  // After one press and release, the key is up (high bit clear) with only the pressed-since bit
  // set, giving 1; asking again gives 0.
  EXPECT_EQ(GetAsyncKeyState(VK_CAPITAL), 1);  // up, pressed since the last ask
  EXPECT_EQ(GetAsyncKeyState(VK_CAPITAL), 0);
  // The queued state's toggle bit is read before the messages are taken, so it can be compared
  // afterwards.
  const BYTE before = [] {
    BYTE keys[256];
    GetKeyboardState(keys);
    return keys[VK_CAPITAL];
  }();
  Pump();
  BYTE keys[256];
  ASSERT_TRUE(GetKeyboardState(keys));
  // Taking the key messages flips the toggle bit 0x01 once for the one press, and the down bit
  // 0x80 is clear after the release.
  EXPECT_EQ(keys[VK_CAPITAL] & 0x01, (before & 0x01) ^ 0x01);  // one press toggles
  EXPECT_EQ(keys[VK_CAPITAL] & 0x80, 0);
  InjectKeyInput(VK_CAPITAL, true);  // toggle back for the next test
  InjectKeyInput(VK_CAPITAL, false);
  Pump();
}

}  // namespace
