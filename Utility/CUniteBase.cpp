#include "Utility/CUniteBase.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <new>

namespace {

// A block of n wide characters (at least one), the first set to NUL.
wchar_t* allocateBlock(std::uint32_t n) {
  std::size_t count = std::max<std::size_t>(n, 1);
  auto* block = static_cast<wchar_t*>(std::malloc(count * sizeof(wchar_t)));
  if (!block) throw std::bad_alloc();
  block[0] = L'\0';
  return block;
}

}  // namespace

CMsgBuffer::CMsgBuffer(std::uint32_t capacity) : text_(allocateBlock(capacity)), capacity_(capacity) {}

CMsgBuffer::~CMsgBuffer() { Free(); }

void CMsgBuffer::Free() {
  std::free(text_);
  text_ = nullptr;
}

std::uint32_t CMsgBuffer::Reserve(std::uint32_t n) {
  std::uint32_t before = capacity_;
  // "capacity - 1 < n", written so that a capacity of 0 cannot wrap round.
  if (!text_ || capacity_ <= n) {
    wchar_t* fresh = allocateBlock(n);
    std::free(text_);
    text_ = fresh;
  }
  capacity_ = n;
  return before;
}

void CMsgBuffer::SetText(const wchar_t* text) { Store(text ? std::wstring(text) : std::wstring()); }

void CMsgBuffer::Clear() {
  if (text_) text_[0] = L'\0';
}

void CMsgBuffer::Store(const std::wstring& text) {
  // The text ends at its first NUL, as a C string would.
  std::size_t length = std::wcslen(text.c_str());
  Reserve(static_cast<std::uint32_t>(length + 1));
  std::size_t room = std::max<std::uint32_t>(capacity_, 1);
  std::size_t copied = std::min(length, room - 1);
  std::wmemcpy(text_, text.c_str(), copied);
  text_[copied] = L'\0';
}

CUniteBase::CUniteBase() : errText_(260), msgText_(260) {}

// Members are destroyed in reverse order: the message text, then the error text.
CUniteBase::~CUniteBase() = default;
