#pragma once
// The hardware window's cards in its tile view ("tv_hardware_info"): one tile per card, built from
// the view's template; "img_icon" takes the card's icon skin (when it has one), "text_title" and
// "text_content" its texts, set as window text.
#include <string>
#include <vector>

#include "toolkit/controls/SAdapterBase.h"

// One card of the hardware window.
struct HardwareInfoItem {
  std::wstring icon;     // skin name
  std::wstring title;
  std::wstring content;
  bool operator==(const HardwareInfoItem&) const = default;
};

class HardwareInfoTileViewAdapter : public SOUI::SAdapterBase {
 public:
  int getCount() override;
  void getView(int position, SOUI::SItemPanel* item, pugi::xml_node xmlTemplate) override;

  // Keeps a copy of the cards and tells the views that the data changed.
  void SetItems(const std::vector<HardwareInfoItem>& items);
  const std::vector<HardwareInfoItem>& GetItems() const { return items_; }

 private:
  std::vector<HardwareInfoItem> items_;
};
