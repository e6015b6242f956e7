/*
 * Runs a loading animation as text: the control's font is the icon font, its text is a single
 * glyph, and a timer replaces that glyph with the next one in a range picked by the style type.
 * Layout attributes only store values. OnInitFinished then picks the range, shows its first glyph
 * and starts the timer if start was set. Start, Stop, SetChangeTime and SetStyleType stop the
 * timer around a change and restart it only while running.
 */
#include "uikit/STextLoadAnimateControl.h"


#include "Share/Log.h"
#include "toolkit/SApplication.h"
#include "toolkit/core/SStringUtil.h"
#include "toolkit/render/SFontMap.h"
#include "toolkit/res/SResProvider.h"
#include "uikit/SStarsRating.h"

namespace SOUI {

bool RegisterIconFont() {
  static bool registered = false;
  // The static remembers success, and a family already installed counts as success without adding
  // a file.
  if (registered || SFontMap::Instance().IsInstalledFamily(kIconFontFamily)) return registered = true;
  SApplication* app = SApplication::getSingletonPtr();
  auto id = SplitResId(kIconFontResId);
  // Only a file-backed provider can give a path, so any other resource provider ends in the error
  // below.
  auto* files = app && id ? dynamic_cast<SResProviderFiles*>(app->GetMatchResProvider(id->first, id->second)) : nullptr;
  std::filesystem::path path = files ? files->GetFilePath(id->first, id->second) : std::filesystem::path();
  if (path.empty()) {
    LOG_ERROR(L"RegisterIconFont,no font in the resource package,{}", kIconFontResId);
    return false;
  }
  SFontMap::Instance().AddFontFile(path.string());
  registered = SFontMap::Instance().IsInstalledFamily(kIconFontFamily);
  if (!registered) LOG_ERROR(L"RegisterIconFont,family missing from the font,{}", path.wstring());
  return registered;
}

STextLoadAnimateControl::STextLoadAnimateControl() {
  RegisterIconFont();
  SWindow::SetAttribute(L"font", std::wstring(L"face:") + kIconFontFamily, true);
}

HRESULT STextLoadAnimateControl::SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) {
  if (EqualsNoCase(name, L"styleType")) {
    styleType_ = SStarsRating::ParseNumber(value);
    return S_FALSE;
  }
  if (EqualsNoCase(name, L"changeTime")) {
    // Kept as parsed: unlike SetChangeTime, 0 or a negative value does not fall back to the
    // default.
    changeTime_ = SStarsRating::ParseNumber(value);
    return S_FALSE;
  }
  if (EqualsNoCase(name, L"start")) {
    // Only the flag: the timer starts at creation.
    running_ = ParseBool(value);
    return S_FALSE;
  }
  return SWindow::SetAttribute(name, value, loading);
}

void STextLoadAnimateControl::ChooseRange() {
  if (styleType_ == 1) {
    first_ = 0xE052;
    last_ = 0xE0CB;
  } else {
    first_ = 0xE100;
    last_ = 0xE176;
  }
}

void STextLoadAnimateControl::ShowFirstGlyph() { SetWindowText(std::wstring(1, static_cast<wchar_t>(first_))); }

void STextLoadAnimateControl::OnCreated() {
  ChooseRange();
  ShowFirstGlyph();
  if (running_) SetTimer(kTimerId, static_cast<UINT>(changeTime_));
}

void STextLoadAnimateControl::OnInitFinished(pugi::xml_node node) {
  SWindow::OnInitFinished(node);
  OnCreated();
}

void STextLoadAnimateControl::Start() {
  if (running_) return;
  ShowFirstGlyph();
  SetTimer(kTimerId, static_cast<UINT>(changeTime_));
  running_ = true;
}

void STextLoadAnimateControl::Stop() {
  if (!running_) return;
  KillTimer(kTimerId);
  running_ = false;
}

void STextLoadAnimateControl::SetChangeTime(int ms) {
  if (running_) KillTimer(kTimerId);
  changeTime_ = ms > 0 ? ms : kDefaultChangeTime;
  if (running_) SetTimer(kTimerId, static_cast<UINT>(changeTime_));
}

void STextLoadAnimateControl::SetStyleType(int type) {
  if (running_) KillTimer(kTimerId);
  // Types 1 and 2 are kept; anything else becomes 2.
  styleType_ = (type <= 0 || type >= 3) ? 2 : type;
  ChooseRange();
  if (running_) {
    ShowFirstGlyph();
    SetTimer(kTimerId, static_cast<UINT>(changeTime_));
  }
}

void STextLoadAnimateControl::OnTimer(int id) {
  if (id != kTimerId) {
    SWindow::OnTimer(id);
    return;
  }
  if (!IsVisible(false)) return;  // its own flag only: a hidden control keeps its glyph
  std::wstring text = GetWindowText(true);
  int c = text.empty() ? 0 : static_cast<int>(text[0]);
  // Steps within first_..last_: a glyph below the range jumps to first_, and so does empty text,
  // which is read as 0. The last glyph, or any glyph above it, wraps to first_.
  if (c < last_) c = c < first_ ? first_ : c + 1;
  else c = first_;
  if (text.empty()) text.resize(1);
  text[0] = static_cast<wchar_t>(c);
  SetWindowText(text);
}

void STextLoadAnimateControl::OnDestroying() {
  // The timer is killed only when running, the same rule Stop uses.
  if (running_) KillTimer(kTimerId);
  SWindow::OnDestroying();
}

}  // namespace SOUI
