/*
 * Feeds an STileView with the images of one Windows family. `SetSystemGroups` stores the
 * catalogue. `SetCurrentGroup` copies one family and, for win10/win11 when edition tags exist,
 * moves the matching images first. `SelectImage` finds the index to select. `getView` fills each
 * tile: it marks images this PC cannot take (online only), shows the recommendation badge and
 * reports the selected tile through `onSelected_`. The click and check handlers move
 * `selectedIndex_` and `selectedButton_`, then ask for a rebuild. Machine facts are copied once at
 * construction; the CPU name is fetched lazily through callbacks.
 */
#include "UI/SystemInfoTileViewAdapter.h"

#include <algorithm>
#include <exception>
#include <map>

#include "RUV/SystemFacts.h"
#include "Share/CCPUID.h"
#include "Utility/DataSize.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityText.h"
#include "toolkit/controls/SItemPanel.h"
#include "toolkit/controls/STileView.h"
#include "toolkit/window/SWindow.h"

using namespace SOUI;

namespace {

constexpr const wchar_t* kClassDefault = L"cls_btn_system_image_default";
constexpr const wchar_t* kClassSelected = L"cls_btn_system_image_selected";

bool IsWin10Or11(const std::string& key) {
  const std::string lower = ToLowerA(key);
  return lower == "win10" || lower == "win11";
}

void Show(SWindow* wnd, bool visible) {
  if (wnd) wnd->SetAttribute(L"visible", visible ? L"1" : L"0");
}

void SetCheck(SWindow* wnd, bool check) {
  if (wnd) wnd->SetCheck(check);
}

// The check box of a tile button (its child).
SWindow* CheckOf(SWindow* button) { return button ? button->FindChildByName(L"chk_system_image") : nullptr; }

// A window's user data as a tile position.
int PositionOf(SWindow* wnd) { return static_cast<int>(static_cast<std::intptr_t>(wnd->GetUserData())); }

}  // namespace

// SSE4.2 counts as present only when the instruction-set map has the key with the value true.
TileMachineFacts TileMachineFacts::Read() {
  TileMachineFacts facts;
  facts.systemDiskGpt = SystemFacts::isSystemDiskGpt();
  std::map<std::wstring, bool> sets;
  GetCpuInstructionSets(sets);
  const auto sse = sets.find(L"SSE4.2");
  facts.hasSse42 = sse != sets.end() && sse->second;
  facts.editionTags = SystemImageCatalog::GetMachineOsProfile().tags;
  // Both CPU callbacks run only when a win7 tile is checked in `NotSupportedReason`.
  facts.cpuShortName = [] { return SystemFacts::getCpuShortName(); };
  facts.cpuTooOldForWin11 = [](const std::string& name) { return SystemFacts::isCpuTooOldForWin11(name); };
  return facts;
}

SystemInfoTileViewAdapter::SystemInfoTileViewAdapter(bool online)
    : SystemInfoTileViewAdapter(online, TileMachineFacts::Read()) {}

SystemInfoTileViewAdapter::SystemInfoTileViewAdapter(bool online, TileMachineFacts facts)
    : systemDiskGpt_(facts.systemDiskGpt),
      online_(online),
      hasSse42_(facts.hasSse42),
      editionTags_(std::move(facts.editionTags)),
      cpuShortName_(std::move(facts.cpuShortName)),
      cpuTooOld_(std::move(facts.cpuTooOldForWin11)) {}

SystemInfoTileViewAdapter::~SystemInfoTileViewAdapter() = default;

// `current_` is a separate copy and is not refreshed here; it keeps the old family until the next
// `SetCurrentGroup`.
void SystemInfoTileViewAdapter::SetSystemGroups(const std::vector<MirrorGroup>& groups) {
  groups_ = groups;
  extraText_.clear();
  notifyDataSetChanged();
}

void SystemInfoTileViewAdapter::SetExtraText(const std::string& text) {
  extraText_ = text;
  notifyDataSetChanged();
}

// Edition sorting and the recommendation badge apply only to win10/win11 (any case) and only when
// the machine profile has tags.
bool SystemInfoTileViewAdapter::SortsByEdition() const {
  return !editionTags_.empty() && IsWin10Or11(current_.system_val);
}

bool SystemInfoTileViewAdapter::Matches(const MirrorInfo& image) const {
  const std::string text = SystemImageCatalog::MakeImageMatchText(current_, image);
  // An image matches when any non-empty tag occurs in its match text. Empty tags are skipped,
  // because find("") would succeed on every text.
  return std::any_of(editionTags_.begin(), editionTags_.end(),
                     [&](const std::string& tag) { return !tag.empty() && text.find(tag) != std::string::npos; });
}

bool SystemInfoTileViewAdapter::CompareImages(const MirrorInfo& a, const MirrorInfo& b) const {
  return Matches(a) && !Matches(b);
}

void SystemInfoTileViewAdapter::SetCurrentGroup(const std::string& key) {
  currentKey_ = key;
  // The lookup ignores case, and the first group with that key wins.
  const std::string wanted = ToLowerA(key);
  const auto found = std::find_if(groups_.begin(), groups_.end(),
                                  [&](const MirrorGroup& g) { return ToLowerA(g.system_val) == wanted; });
  // On a hit `selectedIndex_` is left to the caller. A missing key clears the group and sets the
  // index to -1.
  if (found != groups_.end()) {
    current_ = *found;
    if (SortsByEdition()) {
      // Each image's match is worked out once; the stable sort keeps the catalogue's order
      // within the matching and the other images.
      std::vector<std::pair<bool, MirrorInfo>> keyed;
      keyed.reserve(current_.data.size());
      // The images are moved out of the copy in `current_`, so `groups_` keeps the catalogue
      // order. Example: [A no, B yes, C no, D yes] becomes [B, D, A, C].
      for (MirrorInfo& image : current_.data) keyed.emplace_back(Matches(image), std::move(image));
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first && !b.first; });
      current_.data.clear();
      for (auto& entry : keyed) current_.data.push_back(std::move(entry.second));
    }
  } else {
    current_ = MirrorGroup{};
    selectedIndex_ = -1;
  }
  notifyDataSetChanged();
}

void SystemInfoTileViewAdapter::SelectImage(const SelectedSystemImageInfo& image) {
  if (image.system_val.empty()) return;
  // The group switch may reorder the images, so the indices found below refer to the sorted order.
  SetCurrentGroup(ToLowerA(image.system_val));
  const auto& images = current_.data;
  int found = -1;
  // Three lookups run in priority order: `mirror_val` ignoring case, then `mirror_index` when it
  // is not negative, then a non-empty match text. Each takes its first hit.
  if (!image.image.mirror_val.empty()) {
    const std::string wanted = ToLowerA(image.image.mirror_val);
    for (std::size_t i = 0; i < images.size() && found < 0; ++i)
      if (ToLowerA(images[i].mirror_val) == wanted) found = static_cast<int>(i);
  }
  if (found < 0 && image.image.mirror_index >= 0) {
    for (std::size_t i = 0; i < images.size() && found < 0; ++i)
      if (images[i].mirror_index == image.image.mirror_index) found = static_cast<int>(i);
  }
  if (found < 0) {
    const std::string text = SystemImageCatalog::MakeImageMatchText(image);
    if (!text.empty())
      for (std::size_t i = 0; i < images.size() && found < 0; ++i)
        if (SystemImageCatalog::MakeImageMatchText(current_, images[i]) == text) found = static_cast<int>(i);
  }
  // With no hit the first tile is chosen. An empty image list leaves `selectedIndex_` as it was.
  if (found >= 0)
    selectedIndex_ = found;
  else if (!images.empty())
    selectedIndex_ = 0;
  notifyDataSetChanged();
}

int SystemInfoTileViewAdapter::getCount() { return static_cast<int>(current_.data.size()); }

// Edition words are searched in the lowercased `mirror_val` in table order. For example,
// "win10_enterprise_home" gets the enterprise icon, and "win10" with no word gives
// "skin_icon_system_image_win10". "_pro_" needs an underscore after "pro", so it does not match
// "_professional_".
std::wstring SystemInfoTileViewAdapter::IconSkinOf(const MirrorInfo& image, const std::string& groupKey) {
  static const std::pair<const char*, const wchar_t*> kEditions[] = {
      {"_pro_", L"skin_icon_system_professional"},  {"_professional_", L"skin_icon_system_professional"},
      {"_enterprise_", L"skin_icon_system_enterprise"}, {"_home_", L"skin_icon_system_home"},
      {"_education_", L"skin_icon_system_education"}, {"_ultimate_", L"skin_icon_system_ultimate"},
  };
  const std::string val = ToLowerA(image.mirror_val);
  if (!val.empty())
    for (const auto& [word, skin] : kEditions)
      if (val.find(word) != std::string::npos) return skin;
  return L"skin_icon_system_image_" + Utf8ToWide(groupKey);
}

// The first reason found wins. A GPT system disk rejects x86 images and every win7 image. Build
// 26100 or later needs SSE4.2. For win7, a CPU that `cpuTooOld_` says is not too old for Windows
// 11 gets `kReasonNewCpu`.
std::wstring SystemInfoTileViewAdapter::NotSupportedReason(const MirrorInfo& image) const {
  const bool win7 = ToLowerA(current_.system_val) == "win7";
  if (systemDiskGpt_ && (ToLowerA(image.arch) == "x86" || win7)) return kReasonGpt;
  if (image.mirror_version >= 26100 && !hasSse42_) return kReasonSse42;
  if (win7) {
    try {
      const std::string cpu = cpuShortName_ ? cpuShortName_() : std::string();
      // An empty CPU name or a missing callback skips the check, so the tile stays installable.
      if (!cpu.empty() && cpuTooOld_ && !cpuTooOld_(cpu)) return kReasonNewCpu;
    } catch (const std::exception&) {
      // No processor name: the tile stays installable.
    } catch (...) {
    }
  }
  return {};
}

// Besides disabling the tile, the icon skin becomes its "_disable" form, for example
// "skin_icon_system_home_disable".
void SystemInfoTileViewAdapter::MarkNotSupported(SWindow* tile, const std::wstring& reason, std::wstring& iconSkin) {
  if (SWindow* button = tile->FindChildByName(L"btn_system_image")) button->EnableWindow(false);
  Show(tile->FindChildByName(L"chk_system_image"), false);
  Show(tile->FindChildByName(L"wnd_not_supported"), true);
  if (SWindow* text = tile->FindChildByName(L"text_reason")) text->SetWindowText(reason);
  iconSkin += L"_disable";
}

void SystemInfoTileViewAdapter::Subscribe(SWindow* wnd, int eventId,
                                          bool (SystemInfoTileViewAdapter::*handler)(EventArgs*)) {
  // The toolkit ignores a slot already subscribed, so a rebuilt tile keeps one of each.
  if (wnd) wnd->SubscribeEvent(eventId, Subscriber(handler, this));
}

void SystemInfoTileViewAdapter::getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) {
  // A panel is inflated from the template only once and reused for other positions, so every state
  // below is reset before this position's values are applied.
  if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
  // An out-of-range position leaves the panel inflated but unfilled.
  if (position < 0 || position >= getCount()) return;
  const MirrorInfo& image = current_.data[static_cast<std::size_t>(position)];
  const bool match = SortsByEdition() && Matches(image);

  SWindow* check = item->FindChildByName(L"chk_system_image");
  SWindow* button = item->FindChildByName(L"btn_system_image");
  // Both the check box and the button carry the position as user data; `PositionOf` reads it back
  // in the event handlers.
  const auto data = static_cast<ULONG_PTR>(static_cast<std::intptr_t>(position));
  if (check) check->SetUserData(data);
  if (button) button->SetUserData(data);

  Show(item->FindChildByName(L"wnd_not_supported_reason"), false);
  Show(check, true);
  Show(item->FindChildByName(L"wnd_not_supported"), false);
  SetCheck(check, false);
  if (button) {
    button->EnableWindow(true);
    button->SetAttribute(L"class", kClassDefault);
  }

  std::wstring iconSkin = IconSkinOf(image, currentKey_);
  bool marked = false;
  // Support checks run only online; offline tiles are never marked.
  if (online_) {
    const std::wstring reason = NotSupportedReason(image);
    if (!reason.empty()) {
      MarkNotSupported(item, reason, iconSkin);
      marked = true;
    }
  }
  Show(item->FindChildByName(L"icon_system_image_recommended"), match && !marked);

  Subscribe(check, EventLButtonDown::EventID, &SystemInfoTileViewAdapter::OnCheckLButtonDown);
  Subscribe(check, EventSwndStateChanged::EventID, &SystemInfoTileViewAdapter::OnCheckStateChanged);
  Subscribe(button, EventCmd::EventID, &SystemInfoTileViewAdapter::OnTileClick);
  Subscribe(button, EventSwndMouseHover::EventID, &SystemInfoTileViewAdapter::OnTileHover);

  if (position == selectedIndex_) {
    // The selection moves on to the next tile, for example index 2 of 5 becomes 3. On the last
    // tile, index 4 of 5 becomes -1, leaving no selection.
    if (marked) {
      // The tile that takes the selection over reports it when it is built.
      selectedIndex_ = position + 1 < getCount() ? position + 1 : -1;
    } else {
      SetCheck(check, true);
      if (button) button->SetAttribute(L"class", kClassSelected);
      selectedButton_ = button;
      // This fires every time the selected tile is built, so each rebuild reports the same image
      // again.
      if (onSelected_) {
        SelectedSystemImageInfo selected;
        selected.system_val = current_.system_val;
        selected.system_name = current_.system_name;
        selected.logo_url = current_.logo_url;
        selected.image = image;
        // A copy: the callback may change the adapter.
        const OnSelectedFn report = onSelected_;
        report(selected);
      }
    }
  }

  if (SWindow* icon = item->FindChildByName(L"icon_system_image")) icon->SetAttribute(L"skin", iconSkin);
  if (SWindow* name = item->FindChildByName(L"text_display_name")) name->SetWindowText(Utf8ToWide(image.mirror_name));
  if (SWindow* size = item->FindChildByName(L"text_system_image_size")) {
    // A negative size from the catalogue is shown as 0.
    const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(image.mirror_size, 0));
    size->SetWindowText(Utility::SizeInUnits(bytes).ToAutoDataSize().ToStringW(2));
  }
  if (SWindow* time = item->FindChildByName(L"text_system_image_update_time"))
    time->SetWindowText(Utf8ToWide(image.update_time));

  SWindow* tip = item->FindChildByName(L"wnd_tip_reason");
  Subscribe(tip, EventSwndMouseHover::EventID, &SystemInfoTileViewAdapter::OnTipReasonHover);
  Subscribe(tip, EventSwndMouseLeave::EventID, &SystemInfoTileViewAdapter::OnTipReasonLeave);
}

bool SystemInfoTileViewAdapter::OnTileClick(EventArgs* evt) {
  SWindow* clicked = evt->Sender();
  if (!clicked) return false;
  // If nothing was selected before, or the same button is clicked again, no classes change here.
  // The rebuild requested below marks the tile at `selectedIndex_` in `getView`.
  selectedIndex_ = PositionOf(clicked);
  if (selectedButton_ && selectedButton_.get() != clicked) {
    selectedButton_->SetAttribute(L"class", kClassDefault);
    SetCheck(CheckOf(selectedButton_), false);
    selectedButton_ = clicked;
    clicked->SetAttribute(L"class", kClassSelected);
    SetCheck(CheckOf(clicked), true);
  }
  notifyDataSetChanged();
  return true;
}

bool SystemInfoTileViewAdapter::OnCheckLButtonDown(EventArgs* evt) {
  SWindow* check = evt->Sender();
  if (!check) return false;
  SWindow* parentButton = check->GetParent();
  // Pressing an unchecked box while another tile is selected moves the marks; `selectedButton_`
  // becomes this box's parent in either case.
  if (!check->IsChecked() && selectedButton_) {
    SWindow* oldCheck = CheckOf(selectedButton_);
    SetCheck(oldCheck, false);
    selectedButton_->SetAttribute(L"class", kClassDefault);
    selectedIndex_ = PositionOf(check);
    if (parentButton) parentButton->SetAttribute(L"class", kClassSelected);
  }
  selectedButton_ = parentButton;
  notifyDataSetChanged();
  return true;
}

bool SystemInfoTileViewAdapter::OnCheckStateChanged(EventArgs* evt) {
  SWindow* check = evt->Sender();
  if (!check) return false;
  SWindow* parentButton = check->GetParent();
  // The selected, enabled tile's box is checked again at once, so a click cannot clear the current
  // selection.
  if (PositionOf(check) == selectedIndex_ && !check->IsChecked() && parentButton && !parentButton->IsDisabled())
    check->SetCheck(true);
  return true;
}

bool SystemInfoTileViewAdapter::OnTileHover(EventArgs* evt) {
  // The handler walks up the parents to the first STileView and gives it the focus.
  for (SWindow* wnd = evt->Sender(); wnd; wnd = wnd->GetParent()) {
    if (sobj_cast<STileView>(wnd)) {
      wnd->SetFocus();
      break;
    }
  }
  return true;
}

namespace {

// Shows or hides the reason panel of the tile that holds the tip icon (two parents up).
void ShowReasonOf(SWindow* tip, bool visible) {
  // The tip icon sits two levels below the tile, and the reason panel is looked up within that
  // tile.
  SWindow* parent = tip ? tip->GetParent() : nullptr;
  SWindow* tile = parent ? parent->GetParent() : nullptr;
  if (SWindow* reason = tile ? tile->FindChildByName(L"wnd_not_supported_reason") : nullptr) {
    reason->SetVisible(visible, true);
    reason->Invalidate();
  }
}

}  // namespace

bool SystemInfoTileViewAdapter::OnTipReasonHover(EventArgs* evt) {
  ShowReasonOf(evt->Sender(), true);
  return true;
}

bool SystemInfoTileViewAdapter::OnTipReasonLeave(EventArgs* evt) {
  ShowReasonOf(evt->Sender(), false);
  return true;
}
