/*
 * Checks that SHChangeNotify keeps each notice in call order with its event and flags, plus a flag
 * for each item pointer (true for &item, false for null), and that ResetShellChangeNotices empties
 * that record, so the test resets it first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/window/ShellNotify.h"

namespace {

TEST(ShellChangeNoticeTest, NoticesAreRecordedInOrderWithTheirFlags) {
  platform::ResetShellChangeNotices();
  int item = 0;
  platform::SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  platform::SHChangeNotify(SHCNE_MEDIAINSERTED, SHCNF_PATHW, &item, nullptr);
  const std::vector<platform::ShellChangeNotice> expected = {{SHCNE_ASSOCCHANGED, SHCNF_IDLIST, false, false},
                                                             {SHCNE_MEDIAINSERTED, SHCNF_PATHW, true, false}};
  EXPECT_EQ(platform::ShellChangeNotices(), expected);
  platform::ResetShellChangeNotices();
  EXPECT_TRUE(platform::ShellChangeNotices().empty());
}

}  // namespace
