/*
 * Parses accelerator text such as "Ctrl+Shift+F5" into a key with modifier flags and dispatches
 * presses to registered targets. Each accelerator value keeps its targets at most once. A press
 * goes to the most recently registered target first and stops at the first that handles it.
 */
#include "toolkit/window/SAccelerator.h"

#include <algorithm>
#include <cwctype>

#include "toolkit/core/SStringUtil.h"

namespace SOUI {

std::optional<CAccelerator> CAccelerator::Parse(const std::wstring& text) {
  bool ctrl = false, alt = false, shift = false;
  std::optional<WORD> key;
  // Parts are trimmed and lower-cased, so "Ctrl + a" equals "ctrl+A". A letter becomes its
  // upper-case code and "f5" becomes VK_F1+4. A second key or an unknown word fails, e.g.
  // "ctrl+a+b".
  for (const std::wstring& part : Split(text, L'+')) {
    std::wstring p = Trim(part);
    for (wchar_t& ch : p) ch = static_cast<wchar_t>(std::towlower(ch));
    if (p == L"ctrl" || p == L"control") ctrl = true;
    else if (p == L"alt") alt = true;
    else if (p == L"shift") shift = true;
    else if (key) return std::nullopt;
    else if (p.size() == 1 && ((p[0] >= L'a' && p[0] <= L'z') || (p[0] >= L'0' && p[0] <= L'9')))
      key = static_cast<WORD>(p[0] >= L'a' ? p[0] - L'a' + L'A' : p[0]);
    else if (p.size() >= 2 && p[0] == L'f' && ParseInt(p.substr(1)) && *ParseInt(p.substr(1)) >= 1 && *ParseInt(p.substr(1)) <= 24)
      key = static_cast<WORD>(VK_F1 + *ParseInt(p.substr(1)) - 1);
    else if (p == L"esc" || p == L"escape") key = VK_ESCAPE;
    else if (p == L"return" || p == L"enter") key = VK_RETURN;
    else if (p == L"space") key = VK_SPACE;
    else if (p == L"tab") key = VK_TAB;
    else if (p == L"del" || p == L"delete") key = VK_DELETE;
    else return std::nullopt;
  }
  // Modifiers alone, such as "ctrl+shift", give no accelerator.
  if (!key) return std::nullopt;
  return CAccelerator(*key, ctrl, alt, shift);
}

void SAcceleratorMgr::RegisterAccelerator(const CAccelerator& acc, IAcceleratorTarget* target) {
  if (!target) return;
  auto& v = targets_[acc.GetAcc()];
  if (std::find(v.begin(), v.end(), target) == v.end()) v.push_back(target);
}

void SAcceleratorMgr::UnregisterAccelerator(const CAccelerator& acc, IAcceleratorTarget* target) {
  auto it = targets_.find(acc.GetAcc());
  if (it == targets_.end()) return;
  auto& v = it->second;
  v.erase(std::remove(v.begin(), v.end(), target), v.end());
}

void SAcceleratorMgr::UnregisterAccelerators(IAcceleratorTarget* target) {
  for (auto& [k, v] : targets_) v.erase(std::remove(v.begin(), v.end(), target), v.end());
}

bool SAcceleratorMgr::ProcessAccelerator(const CAccelerator& acc) {
  auto it = targets_.find(acc.GetAcc());
  if (it == targets_.end()) return false;
  // The list is copied so a handler may register or unregister targets without invalidating this
  // loop.
  std::vector<IAcceleratorTarget*> round = it->second;
  for (auto t = round.rbegin(); t != round.rend(); ++t)
    if ((*t)->OnAcceleratorPressed(acc)) return true;
  return false;
}

}  // namespace SOUI
