#pragma once
// "textloadanimate": a loading animation drawn as text. The window text is one glyph of the
// program's icon font ("SandpiperIcons", resource "FONT:SANDPIPER_ICONS", made at build time
// from res/iconfont.txt); timer 89 steps it through a range of glyphs, wrapping at the end:
// style type 1 gives 0xE052-0xE0CB, any other 0xE100-0xE176. Attributes: "styleType",
// "changeTime" (ms per glyph, decimal or 0x-hex) and "start" (off for "0"/"false"). The range is
// chosen and the timer started when the control is created from its layout; the timer only
// steps the glyph while the control's own visible flag is set.
#include <string>

#include "toolkit/window/SWindow.h"

namespace SOUI {

// The icon font's family and its resource.
inline constexpr wchar_t kIconFontFamily[] = L"SandpiperIcons";
inline constexpr wchar_t kIconFontResId[] = L"FONT:SANDPIPER_ICONS";

// Adds the icon font file of the application's resource package to the toolkit's fonts (once
// per process). True when the family can be drawn; false (logged) when the package has no such
// file or it is not a font.
bool RegisterIconFont();

class STextLoadAnimateControl : public SWindow {
  SOUI_CLASS_NAME(SWindow, L"textloadanimate")
 public:
  static constexpr int kTimerId = 89;  // 'Y'
  static constexpr int kDefaultChangeTime = 20;

  STextLoadAnimateControl();
  using SWindow::SetAttribute;
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;

  void Start();
  void Stop();
  void SetChangeTime(int ms);
  void SetStyleType(int type);
  bool IsRunning() const { return running_; }

  int GetStyleType() const { return styleType_; }
  int GetChangeTime() const { return changeTime_; }
  int GetFirstGlyph() const { return first_; }
  int GetLastGlyph() const { return last_; }
  // What creation does: the range from the style type, the first glyph, the timer when running.
  void OnCreated();

 protected:
  void OnInitFinished(pugi::xml_node node) override;
  void OnTimer(int id) override;
  void OnDestroying() override;

 private:
  void ChooseRange();
  void ShowFirstGlyph();

  int styleType_ = 2;
  int changeTime_ = kDefaultChangeTime;
  bool running_ = false;
  int first_ = 0xE100;
  int last_ = 0xE176;
};

}  // namespace SOUI
