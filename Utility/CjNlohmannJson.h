#pragma once
// One nlohmann-json document that stands either for an object or for an array and refuses the
// operations of the other kind by throwing CjJsonKindError (a std::logic_error, so a handler of
// std::exception catches it) whose text is "No Is ObjJson" for an object operation on an array
// wrapper and "No Is ArrayJson" for an array operation on an object wrapper.
//
// Keys and strings are UTF-8 inside; wide overloads convert the whole stored text. ToString(-1)
// is compact: no whitespace, members in ascending byte order of their keys, \" \\ \b \f \n \r \t,
// other characters below U+0020 as \u00xx (lower-case hex), everything else as raw UTF-8.
// Type errors of the library (a number read as a string, ...) reach the caller.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// An operation of the other kind was asked of a wrapper; what() is the refusal's text.
class CjJsonKindError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class CjNlohmannJson {
 public:
  // The deepest value Parse accepts: the root is level 1, a value inside 999 arrays or objects
  // level 1000.
  static constexpr std::size_t kMaxDepth = 1000;

  explicit CjNlohmannJson(bool isArray = false);
  // As above, then Parse; a text that does not parse leaves the empty document.
  CjNlohmannJson(const std::string& utf8Text, bool isArray);
  CjNlohmannJson(const CjNlohmannJson&) = default;
  CjNlohmannJson& operator=(const CjNlohmannJson&) = default;
  ~CjNlohmannJson() = default;

  // Comments are accepted. On success the document and the array flag follow the text; on any
  // failure (text that is not JSON, nesting deeper than kMaxDepth) the result is false and
  // nothing changes.
  bool Parse(const std::string& utf8Text);
  bool Parse(const std::wstring& text);

  bool IsArray() const { return isArray_; }

  // Object operations.
  bool HasKey(const std::string& key) const;
  bool HasKey(const std::wstring& key) const;
  CjNlohmannJson& SetString(const std::string& key, const std::string& value);
  CjNlohmannJson& SetString(const std::string& key, const std::wstring& value);
  CjNlohmannJson& SetString(const std::wstring& key, const std::wstring& value);
  CjNlohmannJson& SetString(const std::string& key, const wchar_t* value);
  CjNlohmannJson& SetString(const std::string& key, const char* value);
  CjNlohmannJson& SetInt(const std::string& key, std::int32_t value);
  CjNlohmannJson& SetObject(const std::string& key, const CjNlohmannJson& other);
  // A copy of the member (array flag from the member); an empty object wrapper when absent.
  CjNlohmannJson GetObject(const std::string& key) const;
  CjNlohmannJson GetObject(const std::wstring& key) const;
  std::string GetString(const std::string& key, const std::string& defaultValue) const;
  // The default also stands for a member that holds the empty string.
  std::wstring GetString(const std::string& key, const std::wstring& defaultValue) const;
  // A number the type cannot hold is the library's type error, like a member of another kind;
  // a real in range is cut towards zero.
  std::int32_t GetInt(const std::string& key, std::int32_t defaultValue) const;
  std::int32_t GetInt(const std::wstring& key, std::int32_t defaultValue) const;
  std::int64_t GetInt64(const std::string& key, std::int64_t defaultValue) const;

  // Array operations.
  // A copy of the element (array flag from the element); an empty object wrapper past the end.
  CjNlohmannJson At(std::uint64_t index) const;
  CjNlohmannJson& Append(const std::wstring& value);

  // The library's dump with `indent` spaces (-1: compact), as wide text.
  std::wstring ToString(int indent) const;

  void ThrowIfArray() const;
  void ThrowIfNotArray() const;

 private:
  static CjNlohmannJson Wrap(const nlohmann::json& value) {
    CjNlohmannJson wrapper(value.is_array());
    wrapper.value_ = value;
    return wrapper;
  }

  nlohmann::json value_;
  bool isArray_ = false;
};

// The one reader of JSON text that comes from outside the program (a server's answer, a
// module's text, a page's argument): the document, or a discarded value (is_discarded()) when
// the text is not JSON or nests deeper than CjNlohmannJson::kMaxDepth. Copying, comparing and
// writing a document go down it recursively; this depth keeps them far from the stack's end.
nlohmann::json ParseOutsideJson(std::string_view utf8Text, bool allowComments = false);

// Compact object text of the pairs (a repeated key keeps its last value).
std::wstring JsonTextFromPairs(const std::vector<std::pair<std::wstring, std::wstring>>& pairs);
