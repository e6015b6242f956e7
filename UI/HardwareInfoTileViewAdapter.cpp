/*
 * Feeds the hardware window's cards to its tile view. The view asks for the count and for one
 * panel at a time, and SetItems replaces the copy and tells the view to refresh.
 */
#include "UI/HardwareInfoTileViewAdapter.h"

#include "toolkit/controls/SItemPanel.h"

using namespace SOUI;

int HardwareInfoTileViewAdapter::getCount() { return static_cast<int>(items_.size()); }

void HardwareInfoTileViewAdapter::getView(int position, SItemPanel* item, pugi::xml_node xmlTemplate) {
  if (!item) return;
  // A panel is built from the template only while it has no children, so a reused panel keeps its
  // controls and only gets new values.
  if (item->GetChildrenCount() == 0) item->InitFromXml(xmlTemplate);
  // A position outside the list leaves the panel built but unfilled.
  if (position < 0 || position >= getCount()) return;
  const HardwareInfoItem& card = items_[static_cast<std::size_t>(position)];
  if (!card.icon.empty()) {
    if (SWindow* icon = item->FindChildByName(L"img_icon")) icon->SetAttribute(L"skin", card.icon, false);
  }
  if (SWindow* title = item->FindChildByName(L"text_title")) title->SetWindowText(card.title);
  if (SWindow* content = item->FindChildByName(L"text_content")) content->SetWindowText(card.content);
}

void HardwareInfoTileViewAdapter::SetItems(const std::vector<HardwareInfoItem>& items) {
  items_ = items;
  notifyDataSetChanged();
}
