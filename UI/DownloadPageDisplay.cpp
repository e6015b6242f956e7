/*
 * Drives the download page's controls by name: Reset puts them in their starting state, and Tick,
 * called from the caller's display timer, turns the atomic progress values into visibility, bar
 * values and figure texts and reports when both rows are done.
 */
#include "UI/DownloadPageDisplay.h"

#include <algorithm>

#include "toolkit/controls/SProgress.h"

namespace download_page {

namespace {

// Each helper does nothing when the page is null or the control is not found, so a layout missing
// one control does not stop the others.
void SetVisible(SOUI::SWindow* page, const wchar_t* name, bool visible) {
  if (SOUI::SWindow* w = page ? page->FindChildByName(name) : nullptr)
    w->SetAttribute(L"visible", visible ? L"1" : L"0");
}

void SetText(SOUI::SWindow* page, const wchar_t* name, const std::wstring& text) {
  if (SOUI::SWindow* w = page ? page->FindChildByName(name) : nullptr) w->SetWindowText(text);
}

void SetBar(SOUI::SWindow* page, const wchar_t* name, int value, bool resetRange) {
  auto* bar = page ? page->FindChildByName2<SOUI::SProgress>(name) : nullptr;
  if (!bar) return;
  // Only Reset sets the range; ticks just move the value.
  if (resetRange) bar->SetRange(0, 100);
  bar->SetValue(value);
}

}  // namespace

void Reset(SOUI::SWindow* page, const std::wstring& systemText) {
  SetText(page, L"text_dst_system", systemText);
  for (const wchar_t* name : {L"textanimate_download_system", L"textanimate_download_file",
                              L"icon_success_download_system", L"icon_success_download_file"})
    SetVisible(page, name, false);
  SetBar(page, L"pg_download_system", 0, true);
  SetBar(page, L"pg_download_file", 0, true);
  for (const wchar_t* name : {L"text_download_system_percent", L"text_download_file_percent",
                              L"text_download_system_count", L"text_download_file_count"})
    SetText(page, name, L"0");
}

bool Tick(SOUI::SWindow* page, const online_renew::DownloadProgress& progress) {
  const int resources = progress.resourcePercent.load();
  // The count first: the step stores the image's 100 before it counts the image done, so a count
  // of 1 read here comes with its 100. Until then a 100 (the P2SP library's own figure, or the
  // moment between the two stores) shows as 99, and the row never reads done beside "0/1".
  const int imagesDone = progress.imagesDone.load();
  // Example: imagePercent 100 with no image counted shows 99; once imagesDone reads 1 the raw 100
  // shows.
  const int image = imagesDone > 0 ? progress.imagePercent.load() : std::min(progress.imagePercent.load(), 99);
  // While resources run, the image row's animation and icon are not touched, so they keep whatever
  // Reset or an earlier tick left.
  if (resources == 100) {
    SetVisible(page, L"textanimate_download_file", false);
    SetVisible(page, L"icon_success_download_file", true);
    SetVisible(page, L"textanimate_download_system", image != 100);
    SetVisible(page, L"icon_success_download_system", image == 100);
  } else {
    SetVisible(page, L"textanimate_download_file", true);
    SetVisible(page, L"icon_success_download_file", false);
  }
  // The image bar and percent use the capped value, so bar, figure and icons agree.
  SetBar(page, L"pg_download_system", image, false);
  SetBar(page, L"pg_download_file", resources, false);
  SetText(page, L"text_download_system_percent", std::to_wstring(image));
  SetText(page, L"text_download_file_percent", std::to_wstring(resources));
  SetText(page, L"text_download_system_count", std::to_wstring(imagesDone));
  SetText(page, L"text_download_file_count", std::to_wstring(progress.resourceFilesDone.load()));
  return resources == 100 && image == 100;
}

}  // namespace download_page
