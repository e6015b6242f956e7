#pragma once
// Keys of one section of one INI file, through the private-profile functions. A file that does
// not exist yet is created as an empty UTF-16LE file (its byte-order mark only) when it is set,
// so that everything written to it afterwards is Unicode; an existing file keeps its encoding.
// Nothing here throws or logs: reads fall back to the caller's default, writes return false.
#include <cstdint>
#include <string>
#include <vector>

class CFileIni {
 public:
  CFileIni() = default;
  virtual ~CFileIni() = default;

  void SetFile(const std::wstring& path);
  const std::wstring& GetFile() const { return file_; }
  void SetSection(const std::wstring& name) { section_ = name; }
  const std::wstring& GetSection() const { return section_; }
  void SetSpare(const std::wstring& text) { spare_ = text; }
  const std::wstring& GetSpare() const { return spare_; }

  // The value, or the default when the key is missing or the value is longer than the largest
  // buffer tried (532,479 characters or more).
  std::wstring GetString(const std::wstring& key, const std::wstring& defaultValue) const;
  // An empty text (missing key or empty value) gives the default; otherwise the leading number.
  std::int32_t GetInt(const std::wstring& key, std::int32_t defaultValue) const;
  std::int64_t GetInt64(const std::wstring& key, std::int64_t defaultValue) const;
  bool GetBool(const std::wstring& key, bool defaultValue) const;
  float GetFloat(const std::wstring& key, float defaultValue) const;
  double GetDouble(const std::wstring& key, double defaultValue) const;
  // The private-profile integer rules.
  std::uint32_t GetIntNative(const std::wstring& key, std::uint32_t defaultValue) const;
  // The pieces between separators, each trimmed; empty pieces count.
  std::vector<std::wstring> GetStringList(const std::wstring& key, const std::wstring& separator = L",") const;

  // A null text deletes the key.
  bool WriteString(const std::wstring& key, const wchar_t* text);
  bool WriteString(const std::wstring& key, const std::wstring& text);
  bool WriteInt(const std::wstring& key, std::int32_t value);
  // Through WriteInt: values from 2^31 up are written negative.
  bool WriteUInt(const std::wstring& key, std::uint32_t value);
  bool WriteInt64(const std::wstring& key, std::int64_t value);
  bool WriteByte(const std::wstring& key, std::uint8_t value);
  bool WriteBool(const std::wstring& key, bool value);
  bool WriteFloat(const std::wstring& key, float value);
  bool WriteDouble(const std::wstring& key, double value);
  // Items joined with the separator; leading empty items leave no trace.
  bool WriteStringList(const std::wstring& key, const std::vector<std::wstring>& items,
                       const std::wstring& separator = L",");

  // Removes, for blank, tab, carriage return and line feed in turn, the run of that one
  // character at the start and at the end.
  std::wstring Trim(const std::wstring& text) const;

 private:
  std::wstring file_;
  std::wstring section_;
  std::wstring spare_;
};
