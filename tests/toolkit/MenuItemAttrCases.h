#pragma once
// The attributes every menu entry reads alike ("check", "radio", "icon", "hotKey", "disable"):
// one table, run against the toolkit's entry and the program's.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/window/SWindow.h"

namespace sandpiper::test {

// `Item` answers IsRadio(), GetHotKey() and SetAttribute(name, value, loading); `isCheck` reads
// its check state.
template <typename Item, typename IsCheck>
void ExpectSharedMenuItemAttributes(Item& item, IsCheck isCheck) {
  struct Case {
    const wchar_t* name;
    const wchar_t* value;
    HRESULT result;
    bool check, radio, disabled;
    wchar_t hotKey;
  };
  const Case cases[] = {
      {L"check", L"1", S_OK, true, false, false, 0},
      {L"CHECK", L" 0 ", S_OK, false, false, false, 0},  // any case, trimmed
      {L"check", L"yes", E_INVALIDARG, false, false, false, 0},
      {L"radio", L"2", S_OK, false, true, false, 0},
      {L"radio", L"", E_INVALIDARG, false, true, false, 0},  // a refused value keeps the last
      {L"icon", L"3", S_OK, false, true, false, 0},
      {L"hotKey", L"s", S_FALSE, false, true, false, L's'},
      {L"hotkey", L"", S_FALSE, false, true, false, 0},
      {L"hotKey", L"设置", S_FALSE, false, true, false, L'设'},
      {L"disable", L"1", S_OK, false, true, true, L'设'},
      {L"Disable", L"0", S_OK, false, true, false, L'设'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::wstring(c.name) << L"=" << std::wstring(c.value));
    EXPECT_EQ(item.SetAttribute(c.name, c.value, true), c.result);
    EXPECT_EQ(isCheck(item), c.check);
    EXPECT_EQ(item.IsRadio(), c.radio);
    EXPECT_EQ(item.IsDisabled(), c.disabled);
    EXPECT_EQ(item.GetHotKey(), c.hotKey);
  }
}

}  // namespace sandpiper::test
