#pragma once
// The error-text convention of the library: an operation that fails returns false and leaves a
// readable text in its object ("Err:<operation>,<reason>"), which the caller reads with
// GetErrText. CMsgBuffer is the heap text block behind those texts; CUniteBase owns two of them
// (an error text and a message text) for its derived classes.
#include <cstdint>
#include <string>

#include "Utility/Format.h"

// A NUL-terminated block of wide characters on the C heap that formats printf-style text into
// itself. Owned by value and never copied.
class CMsgBuffer {
 public:
  // Allocates `capacity` characters (at least one) and stores NUL in the first; throws
  // std::bad_alloc when the heap refuses.
  explicit CMsgBuffer(std::uint32_t capacity);
  ~CMsgBuffer();
  CMsgBuffer(const CMsgBuffer&) = delete;
  CMsgBuffer& operator=(const CMsgBuffer&) = delete;

  // Releases the block; the text pointer becomes null.
  void Free();
  const wchar_t* GetText() const { return text_; }
  std::uint32_t GetCapacity() const { return capacity_; }

  // Makes room for n characters (terminator included) and returns the capacity before the call.
  // A block that is too small is replaced by a fresh one (its contents are not kept). The
  // recorded capacity becomes n in every case, also when a larger block stays in use.
  std::uint32_t Reserve(std::uint32_t n);

  // Formats with FormatWString and copies the result with its NUL, bounded by the capacity.
  template <typename... Args>
  void Format(const wchar_t* format, const Args&... args) {
    Store(FormatWString(format, args...));
  }
  // Copies the text unchanged (no directives are interpreted).
  void SetText(const wchar_t* text);
  void SetText(const std::wstring& text) { Store(text); }

  // Stores NUL in the first character.
  void Clear();

 private:
  void Store(const std::wstring& text);

  wchar_t* text_ = nullptr;
  std::uint32_t capacity_ = 0;
};

class CUniteBase {
 public:
  CUniteBase();
  virtual ~CUniteBase();
  CUniteBase(const CUniteBase&) = delete;
  CUniteBase& operator=(const CUniteBase&) = delete;

  // Puts the object's own members back to their defaults; nothing in the base.
  virtual void Reset() {}
  virtual const wchar_t* GetErrText() { return errText_.GetText(); }
  virtual void ClearErrText() { errText_.Clear(); }
  virtual const wchar_t* GetMsgText() { return msgText_.GetText(); }
  virtual void ClearMsgText() { msgText_.Clear(); }
  virtual const wchar_t* QueryErrText() { return GetErrText(); }
  virtual void ResetErrText() { ClearErrText(); }
  virtual const wchar_t* QueryMsgText() { return GetMsgText(); }
  virtual void ResetMsgText() { ClearMsgText(); }

  // Replaces the error text. With arguments the format's directives are interpreted; without,
  // the text is copied unchanged.
  template <typename... Args>
  void SetErrText(const wchar_t* format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
      errText_.SetText(format);
    } else {
      errText_.Format(format, args...);
    }
  }

 protected:
  CMsgBuffer errText_;
  CMsgBuffer msgText_;
};
