// The program's clipboard: text copied on one thread is pasted on another; an empty text is a
// content of its own, distinct from nothing copied.
#include <gtest/gtest.h>

#include <thread>

#include "platform/window/Clipboard.h"

namespace {

TEST(Clipboard, HoldsTextForEveryThreadOfTheProgram) {
  platform::EmptyClipboard();
  EXPECT_FALSE(platform::GetClipboardText().has_value());
  platform::SetClipboardText(L"");
  ASSERT_TRUE(platform::GetClipboardText().has_value());
  EXPECT_EQ(*platform::GetClipboardText(), L"");
  std::thread copier([] { platform::SetClipboardText(L"复制 \U0001F600 copy"); });
  copier.join();
  EXPECT_EQ(platform::GetClipboardText().value_or(L"<none>"), L"复制 \U0001F600 copy");
  platform::EmptyClipboard();
  EXPECT_FALSE(platform::GetClipboardText().has_value());
}

}  // namespace
