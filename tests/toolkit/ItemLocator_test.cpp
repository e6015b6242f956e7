// The list views' item locators: positions, rows at positions, totals and line sizes with
// one height for all rows or measured heights per row, at a scale.
#include <gtest/gtest.h>

#include "toolkit/controls/SListViewItemLocator.h"

using namespace SOUI;

namespace {

SLayoutSize Px(float v) { return SLayoutSize{v, LayoutUnit::px}; }

TEST(ItemLocator, FixedRows) {
  auto loc = MakeRef<SListViewItemLocatorFix>(SLayoutSize{20, LayoutUnit::dp}, Px(1));
  int count = 100000;
  loc->SetCounter([&] { return count; });
  EXPECT_TRUE(loc->IsFixHeight());
  struct Case {
    int scale;
    int height, pitch;
  };
  for (const Case& c : {Case{100, 20, 21}, Case{150, 30, 31}}) {
    SCOPED_TRACE(c.scale);
    loc->SetScale(c.scale);
    EXPECT_EQ(loc->GetItemHeight(5), c.height);
    EXPECT_EQ(loc->Item2Position(7), 7LL * c.pitch);
    EXPECT_EQ(loc->GetTotalHeight(), 100000LL * c.pitch);
    EXPECT_EQ(loc->Position2Item(7LL * c.pitch + c.pitch - 1), 7);
    EXPECT_EQ(loc->Position2Item(-1), -1);
    EXPECT_EQ(loc->Position2Item(1LL << 40), count - 1);
    EXPECT_EQ(loc->GetScrollLineSize(), c.pitch);
  }
  count = 0;
  loc->OnDataSetChanged();
  EXPECT_EQ(loc->Position2Item(0), -1);
  EXPECT_EQ(loc->GetTotalHeight(), 0);
}

TEST(ItemLocator, FlexibleRows) {
  auto loc = MakeRef<SListViewItemLocatorFlex>(SLayoutSize{30, LayoutUnit::dp}, Px(2));
  loc->SetCounter([] { return 10; });
  EXPECT_FALSE(loc->IsFixHeight());
  EXPECT_EQ(loc->GetTotalHeight(), 10 * 32);
  loc->SetItemHeight(2, 50);
  loc->SetItemHeight(5, 10);
  loc->SetItemHeight(5, 12);  // measured again
  loc->SetItemHeight(10, 99);  // out of range: ignored
  // Rows: 0:0 1:32 2:64 (50) 3:116 4:148 5:180 (12) 6:194 7:226 ...
  const std::pair<int, long long> positions[] = {{0, 0}, {2, 64}, {3, 116}, {5, 180}, {6, 194}, {9, 290}};
  for (auto [row, pos] : positions) EXPECT_EQ(loc->Item2Position(row), pos) << row;
  EXPECT_EQ(loc->GetTotalHeight(), 10 * 32 + 20 - 18);
  const std::pair<long long, int> rows[] = {{0, 0}, {63, 1}, {64, 2}, {115, 2}, {116, 3}, {193, 5}, {194, 6}, {5000, 9}};
  for (auto [pos, row] : rows) EXPECT_EQ(loc->Position2Item(pos), row) << pos;
  EXPECT_EQ(loc->GetItemHeight(2), 50);
  EXPECT_EQ(loc->GetItemHeight(3), 30);
  // A new scale measures every row again.
  loc->SetScale(200);
  EXPECT_EQ(loc->GetItemHeight(2), 60);
  EXPECT_EQ(loc->GetTotalHeight(), 10 * 62);  // the divider is in device pixels
  EXPECT_EQ(loc->GetScrollLineSize(), 62);
}

}  // namespace
