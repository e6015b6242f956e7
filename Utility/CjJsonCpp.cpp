/*
 * Turns wide-text maps into jsoncpp values written as compact UTF-8, and reads JSON text back into
 * flat string maps. CjJsonCpp builds its value recursively in ToValue, and CJsonCppData builds one
 * from its five containers in ToJsonString. Both end in writeJson, which sets the writer options
 * and then passes the text through rawControlCharacters. CJsonCppReader wraps the library's reader
 * in CheckedCharReader so that parse reports failure instead of raising, and JsonTextToStringMap
 * uses a fresh reader on each call, with JsonValueToText flattening the members.
 */
#include "Utility/CjJsonCpp.h"

#include <stdexcept>

#include "Utility/Format.h"
#include "Utility/TextConvert.h"

namespace {

int hexDigit(char c) {
  // Any non-hex character gives -1, which makes the caller copy the escape unchanged.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// jsoncpp writes the control characters it has no short escape for as \u00XX; ours go out as
// the raw byte. \u0000 stays escaped: a raw NUL would cut the text short for every reader of
// C strings (the builders never hold one; only values parsed from text can).
std::string rawControlCharacters(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c != '\\' || i + 1 >= json.size()) {
      out += c;
      continue;
    }
    if (json[i + 1] == 'u' && i + 5 < json.size() && json[i + 2] == '0' && json[i + 3] == '0') {
      int high = hexDigit(json[i + 4]), low = hexDigit(json[i + 5]);
      int code = high < 0 || low < 0 ? -1 : high * 16 + low;
      bool shortForm = code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r';
      if (code > 0 && code < 0x20 && !shortForm) {
        out += static_cast<char>(code);
        i += 5;
        continue;
      }
    }
    // Any other escape is copied whole, so an escaped backslash is never read as a start.
    out += c;
    out += json[i + 1];
    ++i;
  }
  return out;
}

std::string writeJson(const Json::Value& value, bool styled) {
  Json::StreamWriterBuilder builder;
  if (!styled) builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return rawControlCharacters(Json::writeString(builder, value));
}

template <typename Map>
Json::Value objectFromPairs(const Map& pairs) {
  Json::Value object;
  // Every value becomes a string member, so the object is flat.
  for (const auto& [key, value] : pairs) object[WideToUtf8(key)] = WideToUtf8(value);
  return object;
}

// The library's reader raises an exception for a document nested deeper than its stack limit
// (its default: 1000 levels, a value inside 999 arrays or objects being level 1000). This
// reader turns it, and any other exception of a parse, into a failed parse with the reason in
// the error text.
class CheckedCharReader : public Json::CharReader {
 public:
  CheckedCharReader(std::unique_ptr<Json::CharReader> reader, int depthLimit)
      : reader_(std::move(reader)), depthLimit_(depthLimit) {}

  bool parse(const char* begin, const char* end, Json::Value* root, Json::String* errs) override {
    try {
      return reader_->parse(begin, end, root, errs);
    } catch (const Json::Exception&) {
      // The root is reset so the caller never sees a partly filled value. Every Json::Exception is
      // reported with the nesting message, whatever raised it.
      if (root) *root = Json::Value();
      if (errs) *errs = "* The document is nested deeper than " + std::to_string(depthLimit_) + " levels\n";
    } catch (const std::exception& error) {
      if (root) *root = Json::Value();
      if (errs) *errs = std::string("* The document cannot be read: ") + error.what() + "\n";
    }
    return false;
  }

 private:
  std::unique_ptr<Json::CharReader> reader_;
  int depthLimit_;
};

}  // namespace

// ---- CjJsonCpp ----

void CjJsonCpp::SetString(const std::wstring& key, const std::wstring& value) { strings_[key] = value; }

void CjJsonCpp::SetStringArray(const std::wstring& key, const std::vector<std::wstring>& values) {
  stringArrays_[key] = values;
}

void CjJsonCpp::SetObject(const std::wstring& key, const CjJsonCpp& child) { objects_[key] = child; }

void CjJsonCpp::SetObjectArray(const std::wstring& key, const std::vector<CjJsonCpp>& children) {
  objectArrays_[key] = children;
}

Json::Value CjJsonCpp::ToValue() const {
  Json::Value root;
  // The maps are applied in a fixed order, so a key present in two of them ends with the later
  // one; for example, an object member replaces a string of the same key.
  for (const auto& [key, value] : strings_) root[WideToUtf8(key)] = WideToUtf8(value);
  for (const auto& [key, values] : stringArrays_)
    for (const auto& element : values) root[WideToUtf8(key)].append(WideToUtf8(element));
  for (const auto& [key, child] : objects_) root[WideToUtf8(key)] = child.ToValue();
  for (const auto& [key, children] : objectArrays_) {
    for (const auto& element : children) {
      // Each element under the empty key goes to the root itself, which turns the root into an
      // array.
      if (key.empty())
        root.append(element.ToValue());
      else
        root[WideToUtf8(key)].append(element.ToValue());
    }
  }
  return root;
}

std::string CjJsonCpp::ToJson() { return writeJson(ToValue(), false); }

// ToJson is virtual, so members a subclass adds appear here too.
std::wstring CjJsonCpp::ToJsonW() { return Utf8ToWide(ToJson()); }

void CjJsonCpp::AppendString(const std::wstring& key, const std::wstring& value) {
  stringArrays_[key].push_back(value);
}

void CjJsonCpp::SetStrings(const std::map<std::wstring, std::wstring>& pairs) {
  for (const auto& [key, value] : pairs) strings_[key] = value;
}

CjJsonCpp& CjJsonCpp::GetObject(const std::wstring& key) { return objects_[key]; }

std::vector<std::wstring>& CjJsonCpp::GetStringArray(const std::wstring& key) { return stringArrays_[key]; }

std::wstring& CjJsonCpp::GetString(const std::wstring& key) { return strings_[key]; }

std::wstring CjJsonCpp::ToQueryString() const {
  std::wstring text;
  for (const auto& [key, value] : strings_) {
    // In key order, {a:1,b:2} gives "a=1&b=2"; with no string members the result is "".
    if (!text.empty()) text += L'&';
    text += key + L'=' + value;
  }
  return text;
}

// ---- CJsonCppData ----

void CJsonCppData::SetString(const std::wstring& key, const std::wstring& value) { strings_.Set(key, value); }

void CJsonCppData::AppendString(const std::wstring& key, const std::wstring& value) {
  stringArrays_.At(key).push_back(value);
}

void CJsonCppData::AppendObjectToArray(const std::wstring& key, const StringMap& object) {
  objectArrays_.At(key).push_back(object);
}

void CJsonCppData::SetObject(const std::wstring& key, const StringMap& object) { objects_.Set(key, object); }

void CJsonCppData::AppendObject(const StringMap& object) { objectList_.push_back(object); }

std::wstring CJsonCppData::ToJsonString() {
  // When everything is empty the result is "" rather than the text null. An object list holding
  // only empty maps passes this test, however, and writes null.
  if (strings_.Get().empty() && objectArrays_.Get().empty() && stringArrays_.Get().empty() && objectList_.empty() &&
      objects_.Get().empty())
    return L"";

  Json::Value root;
  for (const auto& [key, value] : strings_.Get()) root[WideToUtf8(key)] = WideToUtf8(value);
  for (const auto& [key, objects] : objectArrays_.Get()) {
    Json::Value& slot = root[WideToUtf8(key)];
    // Creating the array first makes a key with no entries write [] instead of disappearing.
    if (slot.isNull()) slot = Json::Value(Json::arrayValue);
    for (const auto& pairs : objects) {
      if (!pairs.empty()) slot.append(objectFromPairs(pairs));
    }
  }
  for (const auto& [key, values] : stringArrays_.Get()) {
    Json::Value& slot = root[WideToUtf8(key)];
    if (slot.isNull()) slot = Json::Value(Json::arrayValue);
    for (const auto& element : values) slot.append(WideToUtf8(element));
  }
  for (const auto& pairs : objectList_) {
    if (!pairs.empty()) root.append(objectFromPairs(pairs));
  }
  for (const auto& [key, pairs] : objects_.Get()) {
    // Because objects are assigned last, an object replaces any string or array already written
    // under the same key.
    if (!pairs.empty()) root[WideToUtf8(key)] = objectFromPairs(pairs);
  }
  return Utf8ToWide(writeJson(root, false));
}

// ---- CJsonCppReader ----

CJsonCppReader::CJsonCppReader()
    : reader_(std::make_unique<CheckedCharReader>(std::unique_ptr<Json::CharReader>(builder_.newCharReader()),
                                                  builder_.settings_["stackLimit"].asInt())) {
  // builder_ is declared before reader_, so its default settings exist when the reader is made;
  // the stack limit is read from them only for the error text. Because it is called during
  // construction, this runs CJsonCppReader's own OnCreated, not a subclass override.
  OnCreated();
}

// The qualified call runs this class's Release, not an override.
CJsonCppReader::~CJsonCppReader() { CJsonCppReader::Release(); }

bool CJsonCppReader::Release() {
  reader_.reset();
  return true;
}

// ---- free functions ----

bool JsonValueToText(const Json::Value& value, std::string& text) {
  try {
    // The try catches conversions that raise: asUInt on -1 raises, which gives
    // "jcr_value_exception" and false.
    switch (value.type()) {
      case Json::nullValue:
        text = "null";
        return true;
      case Json::intValue:
      case Json::uintValue:
        // 5 gives "5". Integers are read as unsigned 32-bit numbers, so larger or negative ones
        // raise.
        text = std::to_string(value.asUInt());
        return true;
      case Json::realValue:
        // 1.5 gives "1.500000".
        text = FormatString("%f", value.asDouble());
        return true;
      case Json::booleanValue:
        text = value.asBool() ? "1" : "0";
        return true;
      case Json::stringValue:
        text = value.asString();
        return true;
      case Json::objectValue:
        text = "jcr_value_object";
        return false;
      case Json::arrayValue:
        text = "jcr_value_array";
        return false;
    }
    // Reached only for a type value outside the listed cases.
    text = "jcr_value_unknown";
    return false;
  } catch (...) {
    text = "jcr_value_exception";
    return false;
  }
}

bool JsonTextToStringMap(const std::string& text, std::map<std::string, std::string>& map) {
  // A new reader is built on each call, so nothing is shared between calls.
  CJsonCppReader reader;
  Json::Value root;
  std::string errors;
  if (!reader.GetReader()->parse(text.data(), text.data() + text.size(), &root, &errors)) return false;
  if (!root.isNull() && !root.isObject()) return false;
  for (const auto& name : root.getMemberNames()) {
    std::string member;
    if (!JsonValueToText(root[name], member)) return false;
    // Entries already in the map stay; a member of the same name overwrites its entry.
    map[name] = member;
  }
  return true;
}

void RequireJsonMember(const Json::Value& value, const std::string& key) {
  // Both messages are built from wide literals converted to UTF-8.
  if (!value.isObject()) throw std::runtime_error(WideToUtf8(L"Error:json 不是对象"));
  // The missing key is placed after a line break in the message.
  if (!value.isMember(key))
    throw std::runtime_error(FormatString(WideToUtf8(L"Error:json对象key不存在\r\n%s").c_str(), key));
}

std::string JsonValueToString(const Json::Value& value, bool styled) { return writeJson(value, styled); }

std::wstring JsonValueToWString(const Json::Value& value, bool styled) {
  // The same text as JsonValueToString, converted from UTF-8 to wide characters.
  return Utf8ToWide(JsonValueToString(value, styled));
}
