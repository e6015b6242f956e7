#pragma once
// "edit": a single-line text box.
//
// - The text is the window's text; positions (caret, selection, max length) count characters
//   (code points): a character beyond the basic plane is one position, never split.
// - Typing arrives as WM_CHAR in UTF-16 units, as Windows sends it: a high surrogate waits for
//   its low surrogate and the pair goes in as one character; a lone surrogate is dropped (logged).
//   Control characters are not inserted.
// - Keys: Left/Right (Ctrl: by word), Home/End, Shift extends the selection; Backspace, Delete;
//   Ctrl+A selects all; Ctrl+C/Ctrl+Insert copy, Ctrl+X/Shift+Delete cut, Ctrl+V/Shift+Insert
//   paste through the program's clipboard (platform/window/Clipboard.h). A paste keeps the text
//   up to its first line break. No input methods.
// - Mouse: a press places the caret (Shift: extends the selection), dragging selects, a double
//   click selects the word under the mouse (everything in password mode).
// - "password"="1" shows every character as "passwordChar" (default "●") and never copies or
//   cuts; "readOnly"="1" allows moving, selecting and copying only; "maxBuf" (or "maxLength")
//   limits typed and pasted text to that many characters (0: no limit; text set by the program
//   is kept whole). "cueText" shows in "cueColor" while the box is empty; "colorSelBkgnd" and
//   "colorSelText" draw the selection.
// - Events: EventEditNotify with EN_CHANGE after each change made by the user or by SetText, and
//   EN_MAXTEXT when input was cut short by the limit.
// - The caret blinks on a 500 ms window timer (the process clock) while the box has the focus.
#include <string>
#include <utility>
#include <vector>

#include "toolkit/window/SWindow.h"

namespace SOUI {

constexpr int EN_CHANGE = 0x0300;
constexpr int EN_MAXTEXT = 0x0501;

constexpr int EVT_RE_NOTIFY = 14000;
SOUI_EVENT_CLASS(EventEditNotify, EVT_RE_NOTIFY, L"on_richedit_notify")
  int iNotify = 0;
SOUI_EVENT_END

class SEdit : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"edit")
 public:
  SEdit();

  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  std::wstring GetText() const { return GetWindowText(true); }
  // Replaces the whole text (the limit does not apply); the caret goes to the end.
  void SetText(const std::wstring& text);
  int GetTextLength() const { return static_cast<int>(GetText().size()); }

  // Selection in characters: start <= end. SetSel clamps to the text; (0, -1) selects all.
  std::pair<int, int> GetSel() const;
  void SetSel(int start, int end);
  int GetCaretPos() const;
  std::wstring GetSelText() const;
  // Replaces the selection with text as if typed (limit, read-only and line breaks apply).
  // False when nothing could be inserted.
  bool ReplaceSel(const std::wstring& text);
  bool Copy();
  bool Cut();
  bool Paste();

  bool IsPassword() const { return password_; }
  bool IsReadOnly() const { return readOnly_; }
  int GetMaxLength() const { return maxLength_; }
  void SetMaxLength(int chars) { maxLength_ = chars < 0 ? 0 : chars; }
  const std::wstring& GetCueText() const { return cueText_; }
  COLORREF GetCueColor() const { return cueColor_; }
  void SetCueColor(COLORREF color);
  // The text as drawn (password characters in password mode).
  std::wstring GetShownText() const;
  // The horizontal scroll offset of the text in pixels.
  int GetScrollPos() const { return scrollX_; }

  static constexpr int kCaretTimer = 1;
  static constexpr UINT kCaretBlinkMs = 500;

 protected:
  BOOL ProcessSwndMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  void OnPaint(IRenderTarget* rt) override;
  void OnLButtonDown(UINT flags, CPoint pt) override;
  void OnMouseMove(UINT flags, CPoint pt) override;
  void OnLButtonUp(UINT flags, CPoint pt) override;
  void OnSetFocus() override;
  void OnKillFocus() override;
  void OnKeyDown(UINT vk, UINT repeat, UINT flags) override;
  void OnTimer(int id) override;
  void OnSize(CSize size) override;
  void OnChar(UINT unit);
  void OnLButtonDblClk(CPoint pt);
  // The render target the box measures its text with (one made from the application's
  // factory; null without an application).
  virtual IRenderTarget* Measurer();

 private:
  void Clamp();
  void MoveCaret(int pos, bool extend);
  int WordLeft(int pos) const;
  int WordRight(int pos) const;
  bool DeleteRange(int from, int to);
  void Notify(int code);
  // Pixel offsets of every caret position from the shown text's start (size: length + 1),
  // from one layout of the text, measured again only when the text or the font changed.
  const std::vector<int>& CaretOffsets();
  int TextOriginX(const std::vector<int>& offsets);
  int HitTest(CPoint pt);
  void EnsureCaretVisible();
  void RestartBlink();

  int caret_ = 0;
  int anchor_ = 0;
  int scrollX_ = 0;
  bool password_ = false;
  wchar_t passwordChar_ = L'\x25CF';
  bool readOnly_ = false;
  int maxLength_ = 0;
  std::wstring cueText_;
  COLORREF cueColor_ = RGBA(0xA0, 0xA0, 0xA0, 255);
  COLORREF selBkgnd_ = RGBA(0x33, 0x99, 0xFF, 255);
  COLORREF selText_ = RGBA(0xFF, 0xFF, 0xFF, 255);
  wchar_t pendingHigh_ = 0;
  bool dragging_ = false;
  bool caretOn_ = true;
  SAutoRefPtr<IRenderTarget> measurer_;
  std::vector<int> offsets_;
  std::wstring offsetsText_;
  SAutoRefPtr<IFont> offsetsFont_;
  bool offsetsValid_ = false;
};

}  // namespace SOUI
