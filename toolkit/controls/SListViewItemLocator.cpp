/*
 * Converts between row indices and content positions for the list views' two locators. The fixed
 * locator multiplies by one pitch, which is the row height plus the divider. The flexible locator
 * starts from the same product using its default height, then adds how far the measured rows
 * before a row differ from that default; a Fenwick tree keeps those differences. SetItemHeight
 * records a row and updates the tree, while OnDataSetChanged and a real scale change forget every
 * measurement. Position2Item divides by the pitch for fixed rows and binary-searches Item2Position
 * for flexible ones.
 */
#include "toolkit/controls/SListViewItemLocator.h"

#include <algorithm>

namespace SOUI {

// ---------------------------------------------------------------- fixed

int SListViewItemLocatorFix::Pitch() const { return std::max(0, height_.toPixelSize(scale_)) + GetDividerSize(); }

int SListViewItemLocatorFix::GetItemHeight(int index) const {
  (void)index;
  // The index is ignored, and a negative pixel size becomes 0.
  return std::max(0, height_.toPixelSize(scale_));
}

// Example: 10 rows of 20 px with a 1 px divider give 10 * 21 = 210, counting a divider after the
// last row too.
long long SListViewItemLocatorFix::GetTotalHeight() const { return static_cast<long long>(count_) * Pitch(); }

long long SListViewItemLocatorFix::Item2Position(int index) const { return static_cast<long long>(index) * Pitch(); }

int SListViewItemLocatorFix::Position2Item(long long position) const {
  if (count_ == 0 || position < 0) return -1;
  int pitch = Pitch();
  // A pitch of 0 (zero height and zero divider) puts every position on row 0 rather than dividing
  // by zero.
  if (pitch <= 0) return 0;
  // Example: with a pitch of 21, position 50 gives row 2; position 1000 with 10 rows is clamped to
  // row 9.
  return static_cast<int>(std::min<long long>(position / pitch, count_ - 1));
}

// At least 1, so one scroll line always moves.
int SListViewItemLocatorFix::GetScrollLineSize() const { return std::max(1, Pitch()); }

// ---------------------------------------------------------------- flexible

void SListViewItemLocatorFlex::OnDataSetChanged() {
  // The base refreshes count_ first, because both arrays below are sized from it.
  IListViewItemLocator::OnDataSetChanged();
  heights_.assign(count_, -1);
  // One slot more than the rows, because the Fenwick tree is 1-based and slot 0 stays unused.
  tree_.assign(count_ + 1, 0);
  deltaSum_ = 0;
}

void SListViewItemLocatorFlex::SetScale(int scale) {
  // An unchanged scale keeps the measurements.
  if (scale == scale_) return;
  IListViewItemLocator::SetScale(scale);
  // Measured heights were pixels at the old scale: measure again.
  heights_.assign(count_, -1);
  tree_.assign(count_ + 1, 0);
  deltaSum_ = 0;
}

long long SListViewItemLocatorFlex::DeltaBefore(int index) const {
  long long sum = 0;
  // This is a prefix sum: i & -i is the lowest set bit. Example: index 6 adds tree_[6] (rows 4-5)
  // and tree_[4] (rows 0-3), which covers rows 0..5.
  for (int i = std::min(index, count_); i > 0; i -= i & -i) sum += tree_[i];
  return sum;
}

void SListViewItemLocatorFlex::AddDelta(int index, long long delta) {
  // index + 1 turns the row into the tree's 1-based slot. deltaSum_ keeps the whole total, so
  // GetTotalHeight never walks the tree.
  for (int i = index + 1; i <= count_; i += i & -i) tree_[i] += delta;
  deltaSum_ += delta;
}

int SListViewItemLocatorFlex::GetItemHeight(int index) const {
  if (index < 0 || index >= count_ || heights_[index] < 0) return DefHeight();
  return heights_[index];
}

void SListViewItemLocatorFlex::SetItemHeight(int index, int height) {
  if (index < 0 || index >= count_) return;
  height = std::max(0, height);
  // The difference is taken against the current height, which is the default when the row is
  // unmeasured. Example: with a default of 20, setting 35 adds +15; setting 30 later adds -5;
  // setting 30 again adds nothing.
  long long delta = static_cast<long long>(height) - GetItemHeight(index);
  heights_[index] = height;
  if (delta != 0) AddDelta(index, delta);
}

long long SListViewItemLocatorFlex::GetTotalHeight() const {
  return static_cast<long long>(count_) * (DefHeight() + GetDividerSize()) + deltaSum_;
}

long long SListViewItemLocatorFlex::Item2Position(int index) const {
  // Example: default 20, divider 0, row 2 measured at 35 give Item2Position(5) = 5 * 20 + 15 =
  // 115.
  return static_cast<long long>(index) * (DefHeight() + GetDividerSize()) + DeltaBefore(index);
}

int SListViewItemLocatorFlex::Position2Item(long long position) const {
  if (count_ == 0 || position < 0) return -1;
  // The last row whose top is at or above the position: positions grow with the index.
  int lo = 0, hi = count_ - 1;
  while (lo < hi) {
    // mid rounds up, so `lo = mid` always advances and the loop stops when lo == hi.
    int mid = lo + (hi - lo + 1) / 2;
    if (Item2Position(mid) <= position) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

int SListViewItemLocatorFlex::GetScrollLineSize() const { return std::max(1, DefHeight() + GetDividerSize()); }

}  // namespace SOUI
