#pragma once
// SystemInfoTileViewAdapter: the tiles of the image chooser's tile view "tv_system_image". It
// holds the catalogue's groups and shows the images of one group (the current group) as tiles:
// on the online road it marks the images this PC cannot install with their reason; in the
// "win10" and "win11" groups it puts the images whose text holds one of the running system's
// edition words first (a stable sort, so the catalogue's order stays within each part) and badges
// them "AI智能推荐"; it keeps one tile selected (its class and its ticked check box) and reports
// the selection when the selected tile is built.
//
// A selection that lands on a marked tile moves on to the next tile and is gone past the last
// one (index -1, no report). The machine's facts are read once, at construction; the processor
// name is asked for each "win7" tile and an exception from it leaves the tile installable.
//
// Everything runs on the UI thread. The view keeps the adapter alive (reference counted); the
// owner clears the selection callback (SetOnSelected({})) before it goes.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RUV/SystemImageCatalog.h"
#include "toolkit/controls/SAdapterBase.h"
#include "toolkit/core/SObjRef.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

namespace SOUI {
class SWindow;
class SItemPanel;
}  // namespace SOUI

// What the adapter knows of this PC. Read() asks the machine (system disk, processor, OS).
struct TileMachineFacts {
  bool systemDiskGpt = false;
  bool hasSse42 = false;
  std::vector<std::string> editionTags;  // the running system's edition words (normalised)
  std::function<std::string()> cpuShortName;  // may throw
  std::function<bool(const std::string&)> cpuTooOldForWin11;  // may throw

  static TileMachineFacts Read();
};

class SystemInfoTileViewAdapter : public SOUI::SAdapterBase {
 public:
  using OnSelectedFn = std::function<void(const SelectedSystemImageInfo&)>;

  // Reasons shown on marked tiles.
  static constexpr const wchar_t* kReasonGpt = L"当前系统所在硬盘是GPT，无法安装32位系统和win7系统";
  static constexpr const wchar_t* kReasonSse42 = L"检测到当前电脑缺少必要指令集，无法安装win11系统";
  static constexpr const wchar_t* kReasonNewCpu = L"检测到当前电脑CPU大于Intel 6th，无法安装win7系统";

  explicit SystemInfoTileViewAdapter(bool online);
  SystemInfoTileViewAdapter(bool online, TileMachineFacts facts);

  void SetOnSelected(OnSelectedFn callback) { onSelected_ = std::move(callback); }
  void SetSystemGroups(const std::vector<MirrorGroup>& groups);
  void SetExtraText(const std::string& text);
  void SetSelectedIndex(int index) { selectedIndex_ = index; }
  int GetSelectedIndex() const { return selectedIndex_; }
  void SetCurrentGroup(const std::string& key);
  const MirrorGroup& GetCurrentGroup() const { return current_; }
  const std::string& GetExtraText() const { return extraText_; }
  void SelectImage(const SelectedSystemImageInfo& image);
  // a before b exactly when a matches the system's edition and b does not.
  bool CompareImages(const MirrorInfo& a, const MirrorInfo& b) const;

  int getCount() override;
  void getView(int position, SOUI::SItemPanel* item, pugi::xml_node xmlTemplate) override;

  // The icon skin of an image of the group `groupKey` (without "_disable").
  static std::wstring IconSkinOf(const MirrorInfo& image, const std::string& groupKey);

 protected:
  ~SystemInfoTileViewAdapter() override;

 private:
  bool Matches(const MirrorInfo& image) const;
  bool SortsByEdition() const;
  // The reason this PC cannot install the image (online road only), empty when it can.
  std::wstring NotSupportedReason(const MirrorInfo& image) const;
  void MarkNotSupported(SOUI::SWindow* tile, const std::wstring& reason, std::wstring& iconSkin);

  bool OnCheckLButtonDown(SOUI::EventArgs* evt);
  bool OnCheckStateChanged(SOUI::EventArgs* evt);
  bool OnTileClick(SOUI::EventArgs* evt);
  bool OnTileHover(SOUI::EventArgs* evt);
  bool OnTipReasonHover(SOUI::EventArgs* evt);
  bool OnTipReasonLeave(SOUI::EventArgs* evt);
  void Subscribe(SOUI::SWindow* wnd, int eventId, bool (SystemInfoTileViewAdapter::*handler)(SOUI::EventArgs*));

  std::vector<MirrorGroup> groups_;
  MirrorGroup current_;
  std::string currentKey_;
  std::int32_t selectedIndex_ = 0;
  SOUI::SAutoRefPtr<SOUI::SWindow> selectedButton_;
  bool systemDiskGpt_ = false;
  bool online_ = false;
  bool hasSse42_ = false;
  OnSelectedFn onSelected_;
  std::string extraText_;
  std::vector<std::string> editionTags_;
  std::function<std::string()> cpuShortName_;
  std::function<bool(const std::string&)> cpuTooOld_;
};
