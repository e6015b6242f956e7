#pragma once
// JSON builders and a reader over jsoncpp.
//
// Keys and values enter as wide text and are converted to UTF-8 up to their first NUL. The text
// the builders write is hashed by request signing, so its bytes are fixed:
//   - compact: no spaces, no line breaks; "key":value joined by ","; arrays as [a,b];
//   - the members of every object in ascending byte order of their UTF-8 keys;
//   - strings escape only the quotation mark, the backslash and \b \t \n \f \r; every other
//     byte, other control characters and non-ASCII text included, is written as it is (raw
//     UTF-8); the slash is not escaped;
//   - a document with no members is the text null.
// Serialisation errors are jsoncpp's exceptions (Json::LogicError) and reach the caller: a root
// that holds both named members and appended array elements, or an element appended to a key
// that already holds a string or an object.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "Utility/Utf16KeyLess.h"
#include "platform/core/CritSec.h"

// A document kept as four typed maps of wide text, serialised on demand. Copies are deep.
class CjJsonCpp {
 public:
  using StringMap = std::map<std::wstring, std::wstring, Utf16KeyLess>;

  CjJsonCpp() = default;
  virtual ~CjJsonCpp() = default;
  CjJsonCpp(const CjJsonCpp&) = default;
  CjJsonCpp& operator=(const CjJsonCpp&) = default;

  void SetString(const std::wstring& key, const std::wstring& value);
  void SetStringArray(const std::wstring& key, const std::vector<std::wstring>& values);
  void SetObject(const std::wstring& key, const CjJsonCpp& child);
  // The empty key appends the objects to the root itself, which makes the document an array.
  void SetObjectArray(const std::wstring& key, const std::vector<CjJsonCpp>& children);

  // The document as UTF-8 text. Subclasses override it to add members just before writing.
  virtual std::string ToJson();
  // ToJson (through the virtual slot) as wide text.
  std::wstring ToJsonW();

  void AppendString(const std::wstring& key, const std::wstring& value);
  void SetStrings(const std::map<std::wstring, std::wstring>& pairs);
  // References to a member, inserted empty when missing.
  CjJsonCpp& GetObject(const std::wstring& key);
  std::vector<std::wstring>& GetStringArray(const std::wstring& key);
  std::wstring& GetString(const std::wstring& key);
  // key=value for every string member in key order, joined by "&", nothing escaped.
  std::wstring ToQueryString() const;

  // The jsoncpp value that ToJson writes.
  Json::Value ToValue() const;

 protected:
  std::map<std::wstring, CjJsonCpp, Utf16KeyLess> objects_;
  StringMap strings_;
  std::map<std::wstring, std::vector<std::wstring>, Utf16KeyLess> stringArrays_;
  std::map<std::wstring, std::vector<CjJsonCpp>, Utf16KeyLess> objectArrays_;
};

// A container whose accessors take a lock only while locking is switched on. Nothing switches
// it on, so the holder belongs to one thread at a time.
template <typename Container>
class GuardedContainer {
 public:
  GuardedContainer() = default;
  GuardedContainer(const GuardedContainer&) = delete;
  GuardedContainer& operator=(const GuardedContainer&) = delete;

  // The container for unguarded use; the lock is only passed through.
  Container& Get() {
    { Section section(*this); }
    return container_;
  }
  const Container& Get() const { return container_; }
  template <typename Key, typename Value>
  void Set(const Key& key, const Value& value) {
    Section section(*this);
    container_[key] = value;
  }
  template <typename Key>
  typename Container::mapped_type& At(const Key& key) {
    Section section(*this);
    return container_[key];
  }

 private:
  struct Section {
    explicit Section(GuardedContainer& owner) : owner_(owner) {
      if (owner_.locking_) owner_.lock_.Lock();
    }
    ~Section() {
      if (owner_.locking_) owner_.lock_.Unlock();
    }
    GuardedContainer& owner_;
  };

  Container container_;
  CCritSec lock_;
  bool locking_ = false;
};

// The builder of signed request parameters: five containers written as one document.
class CJsonCppData {
 public:
  using StringMap = std::map<std::wstring, std::wstring>;

  CJsonCppData() = default;
  virtual ~CJsonCppData() = default;

  void SetString(const std::wstring& key, const std::wstring& value);
  void AppendString(const std::wstring& key, const std::wstring& value);
  void AppendObjectToArray(const std::wstring& key, const StringMap& object);
  void SetObject(const std::wstring& key, const StringMap& object);
  // Appends to the object list, for a document whose root is an array.
  void AppendObject(const StringMap& object);

  // "" when every container is empty; otherwise the written document. A string-only object is
  // one flat object of its members in byte order of the keys. An empty string or object array
  // is written as [], an empty object (or an object-list entry with no pairs) is left out.
  std::wstring ToJsonString();

 private:
  GuardedContainer<StringMap> strings_;
  GuardedContainer<std::map<std::wstring, std::vector<StringMap>>> objectArrays_;
  GuardedContainer<std::map<std::wstring, std::vector<std::wstring>>> stringArrays_;
  std::vector<StringMap> objectList_;
  GuardedContainer<std::map<std::wstring, StringMap>> objects_;
};

// Holds a jsoncpp character reader made with the library's default settings. Its parse never
// raises: a document nested deeper than 1000 levels (the root being level 1, a value inside
// 999 arrays or objects level 1000) is a failed parse whose error text says so.
class CJsonCppReader {
 public:
  CJsonCppReader();
  virtual ~CJsonCppReader();
  CJsonCppReader(const CJsonCppReader&) = delete;
  CJsonCppReader& operator=(const CJsonCppReader&) = delete;

  virtual bool Init() { return true; }
  // Deletes the reader; GetReader gives null afterwards.
  virtual bool Release();
  virtual void OnCreated() {}

  Json::CharReader* GetReader() { return reader_.get(); }

 private:
  Json::CharReaderBuilder builder_;
  std::unique_ptr<Json::CharReader> reader_;
};

// Parses UTF-8 text and stores every member of the root object as text (JsonValueToText). False
// when the text does not parse, when the root is not an object (a null root has no members and
// gives true), or at the first member that does not convert (members before it stay).
bool JsonTextToStringMap(const std::string& text, std::map<std::string, std::string>& map);
// null -> "null"; integers -> decimal as an unsigned 32-bit number; reals -> "%f"; booleans ->
// "1"/"0"; strings -> their UTF-8 text: true. Objects, arrays and anything the conversion
// refuses (a negative integer, one above 4294967295) give a "jcr_value_..." marker and false.
bool JsonValueToText(const Json::Value& value, std::string& text);
// Throws std::runtime_error (UTF-8 message) when the value is not an object or lacks the key.
void RequireJsonMember(const Json::Value& value, const std::string& key);
// Compact text as the builders write it; styled uses the library's default indentation (a tab
// per level, several lines).
std::string JsonValueToString(const Json::Value& value, bool styled);
std::wstring JsonValueToWString(const Json::Value& value, bool styled);
