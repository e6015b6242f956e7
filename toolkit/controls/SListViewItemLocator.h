#pragma once
// Item locators of the list views: where each row sits in the content and how tall it is.
//
// - SListViewItemLocatorFix: every row has one height; rows are `height + divider` apart.
// - SListViewItemLocatorFlex: rows have their own heights (SetItemHeight), a default for rows not
//   measured yet. Positions come from a Fenwick tree of the differences to the default, so a
//   position or a row lookup costs O(log n) even with 100 000 rows.
//
// Heights and the divider are layout sizes turned into pixels at the locator's scale. The
// locator asks its counter (the adapter's row count) on OnDataSetChanged.
#include <functional>
#include <vector>

#include "toolkit/core/SObjRef.h"
#include "toolkit/res/SLayoutSize.h"

namespace SOUI {

class IListViewItemLocator : public TObjRefImpl<IObjRef> {
 public:
  // The source of the row count (null: no rows).
  void SetCounter(std::function<int()> counter) {
    counter_ = std::move(counter);
    OnDataSetChanged();
  }
  virtual void OnDataSetChanged() { count_ = counter_ ? std::max(0, counter_()) : 0; }
  int GetCount() const { return count_; }
  virtual bool IsFixHeight() const = 0;
  virtual int GetItemHeight(int index) const = 0;
  // Flexible locators only; others ignore it.
  virtual void SetItemHeight(int index, int height) { (void)index, (void)height; }
  // All rows with their gaps.
  virtual long long GetTotalHeight() const = 0;
  // The content position of a row's top.
  virtual long long Item2Position(int index) const = 0;
  // The row at a content position (the last row past the end, -1 without rows or before 0).
  virtual int Position2Item(long long position) const = 0;
  virtual int GetScrollLineSize() const = 0;
  int GetDividerSize() const { return std::max(0, divider_.toPixelSize(scale_)); }
  virtual void SetScale(int scale) { scale_ = scale; }
  int GetScale() const { return scale_; }

 protected:
  explicit IListViewItemLocator(SLayoutSize divider) : divider_(divider) {}
  std::function<int()> counter_;
  int count_ = 0;
  SLayoutSize divider_;
  int scale_ = 100;
};

class SListViewItemLocatorFix : public IListViewItemLocator {
 public:
  SListViewItemLocatorFix(SLayoutSize height, SLayoutSize divider) : IListViewItemLocator(divider), height_(height) {}
  bool IsFixHeight() const override { return true; }
  int GetItemHeight(int index) const override;
  long long GetTotalHeight() const override;
  long long Item2Position(int index) const override;
  int Position2Item(long long position) const override;
  int GetScrollLineSize() const override;

 private:
  int Pitch() const;
  SLayoutSize height_;
};

class SListViewItemLocatorFlex : public IListViewItemLocator {
 public:
  SListViewItemLocatorFlex(SLayoutSize defHeight, SLayoutSize divider)
      : IListViewItemLocator(divider), defHeight_(defHeight) {}
  void OnDataSetChanged() override;
  bool IsFixHeight() const override { return false; }
  int GetItemHeight(int index) const override;
  void SetItemHeight(int index, int height) override;
  long long GetTotalHeight() const override;
  long long Item2Position(int index) const override;
  int Position2Item(long long position) const override;
  int GetScrollLineSize() const override;
  void SetScale(int scale) override;

 private:
  int DefHeight() const { return std::max(0, defHeight_.toPixelSize(scale_)); }
  // Sum of the differences to the default height of rows 0 .. index - 1.
  long long DeltaBefore(int index) const;
  void AddDelta(int index, long long delta);

  SLayoutSize defHeight_;
  std::vector<int> heights_;       // -1: not measured (the default)
  std::vector<long long> tree_;    // Fenwick tree over the differences, 1-based
  long long deltaSum_ = 0;
};

}  // namespace SOUI
