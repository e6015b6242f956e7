/*
 * Wraps one nlohmann::json value behind an object-or-array flag. Object operations call
 * ThrowIfArray and array operations call ThrowIfNotArray, so the flag, not the stored value's
 * kind, decides what is allowed. Text enters through ParseOutsideJson, which answers malformed or
 * over-deep input with a discarded value, and Parse replaces value and flag only after that
 * succeeds. Reads give defaults for absent keys or indexes, integer reads pass integerOf's range
 * checks, and Wrap copies a member into a new wrapper whose flag follows the member's kind.
 */
#include "Utility/CjNlohmannJson.h"

#include "Utility/TextConvert.h"

#include <cmath>
#include <limits>

namespace {
std::string utf8(const std::wstring& text) { return WideToUtf8WholeLength(text); }

// Thrown only by the depth callback in ParseOutsideJson to stop the parse; the catch-all there
// turns it into a discarded result.
struct TooDeep {};

// The member as the integer type. Numbers the type cannot hold (4294967296 or 1e300 for a 32-bit
// integer) are type errors, like a member of the wrong kind; reals in range are cut towards
// zero; other kinds convert (or are refused) the library's way.
template <typename Int>
Int integerOf(const nlohmann::json& member) {
  using Limits = std::numeric_limits<Int>;
  // Each stored kind is compared in its own 64-bit type before the cast, so no comparison mixes
  // signedness: 4294967296 fails the int32 bound 2147483647 and falls to the throw.
  if (member.is_number_unsigned()) {
    const auto value = member.get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(Limits::max())) return static_cast<Int>(value);
  } else if (member.is_number_integer()) {
    const auto value = member.get<std::int64_t>();
    if (value >= Limits::min() && value <= Limits::max()) return static_cast<Int>(value);
  } else if (member.is_number_float()) {
    // Both bounds are powers of two, exact as doubles; NaN fails both tests.
    const double value = std::trunc(member.get<double>());
    // Accepts [min, 2^digits) after truncation: for int32, 2147483647.9 becomes 2147483647 and
    // passes, 2147483648.0 fails the upper test, and -2147483648.7 becomes -2147483648 and passes.
    if (value >= static_cast<double>(Limits::min()) && value < -static_cast<double>(Limits::min()))
      return static_cast<Int>(value);
  } else {
    // Booleans, strings, null and containers go to the library's own conversion, which yields a
    // value or throws.
    return member.get<Int>();
  }
  // Reached only by a number that failed its range test; error id 302 makes it look to callers
  // like a member of the wrong kind.
  throw nlohmann::json::type_error::create(
      302, "number " + member.dump() + " does not fit a " + std::to_string(Limits::digits + 1) + "-bit integer",
      &member);
}
}  // namespace

CjNlohmannJson::CjNlohmannJson(bool isArray)
    : value_(isArray ? nlohmann::json::array() : nlohmann::json::object()), isArray_(isArray) {}

// Parse's result is dropped: failing text leaves the empty object or array that the delegated
// constructor made.
CjNlohmannJson::CjNlohmannJson(const std::string& utf8Text, bool isArray) : CjNlohmannJson(isArray) {
  Parse(utf8Text);
}

bool CjNlohmannJson::Parse(const std::string& utf8Text) {
  nlohmann::json parsed = ParseOutsideJson(utf8Text, true);
  if (parsed.is_discarded()) return false;
  // A bare scalar root leaves the flag false, so object operations pass the kind check, and
  // HasKey's is_object test then finds nothing.
  isArray_ = parsed.is_array();
  value_ = std::move(parsed);
  return true;
}

bool CjNlohmannJson::Parse(const std::wstring& text) { return Parse(utf8(text)); }

bool CjNlohmannJson::HasKey(const std::string& key) const {
  ThrowIfArray();
  return value_.is_object() && value_.contains(key);
}

bool CjNlohmannJson::HasKey(const std::wstring& key) const { return HasKey(utf8(key)); }

CjNlohmannJson& CjNlohmannJson::SetString(const std::string& key, const std::string& value) {
  ThrowIfArray();
  value_[key] = value;
  return *this;
}

CjNlohmannJson& CjNlohmannJson::SetString(const std::string& key, const std::wstring& value) {
  return SetString(key, utf8(value));
}

CjNlohmannJson& CjNlohmannJson::SetString(const std::wstring& key, const std::wstring& value) {
  return SetString(utf8(key), utf8(value));
}

CjNlohmannJson& CjNlohmannJson::SetString(const std::string& key, const wchar_t* value) {
  return SetString(key, std::wstring(value ? value : L""));
}

CjNlohmannJson& CjNlohmannJson::SetString(const std::string& key, const char* value) {
  return SetString(key, std::string(value ? value : ""));
}

CjNlohmannJson& CjNlohmannJson::SetInt(const std::string& key, std::int32_t value) {
  ThrowIfArray();
  value_[key] = value;
  return *this;
}

CjNlohmannJson& CjNlohmannJson::SetObject(const std::string& key, const CjNlohmannJson& other) {
  ThrowIfArray();
  value_[key] = other.value_;
  return *this;
}

CjNlohmannJson CjNlohmannJson::GetObject(const std::string& key) const {
  ThrowIfArray();
  // An absent key gives an empty object wrapper, not an error.
  if (!HasKey(key)) return CjNlohmannJson(false);
  return Wrap(value_.at(key));
}

CjNlohmannJson CjNlohmannJson::GetObject(const std::wstring& key) const { return GetObject(utf8(key)); }

std::string CjNlohmannJson::GetString(const std::string& key, const std::string& defaultValue) const {
  ThrowIfArray();
  if (!HasKey(key)) return defaultValue;
  // get<std::string> throws the library's type error when the member holds another kind.
  return value_.at(key).get<std::string>();
}

std::wstring CjNlohmannJson::GetString(const std::string& key, const std::wstring& defaultValue) const {
  // The empty default makes an absent key and an empty string arrive here alike, so both give
  // defaultValue.
  std::string text = GetString(key, std::string());
  if (text.empty()) return defaultValue;
  return Utf8ToWideSkipBom(text);
}

std::int32_t CjNlohmannJson::GetInt(const std::string& key, std::int32_t defaultValue) const {
  ThrowIfArray();
  if (!HasKey(key)) return defaultValue;
  return integerOf<std::int32_t>(value_.at(key));
}

std::int32_t CjNlohmannJson::GetInt(const std::wstring& key, std::int32_t defaultValue) const {
  return GetInt(utf8(key), defaultValue);
}

std::int64_t CjNlohmannJson::GetInt64(const std::string& key, std::int64_t defaultValue) const {
  ThrowIfArray();
  if (!HasKey(key)) return defaultValue;
  return integerOf<std::int64_t>(value_.at(key));
}

CjNlohmannJson CjNlohmannJson::At(std::uint64_t index) const {
  ThrowIfNotArray();
  // The bound check comes before the narrowing cast, so a huge index cannot wrap to a small
  // size_t.
  if (index >= value_.size()) return CjNlohmannJson(false);
  return Wrap(value_.at(static_cast<std::size_t>(index)));
}

CjNlohmannJson& CjNlohmannJson::Append(const std::wstring& value) {
  ThrowIfNotArray();
  value_.push_back(utf8(value));
  return *this;
}

std::wstring CjNlohmannJson::ToString(int indent) const {
  // ensure_ascii false writes non-ASCII as raw UTF-8; the strict handler makes dump throw the
  // library's type error on a stored string that is not valid UTF-8.
  return Utf8ToWideSkipBom(value_.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict));
}

void CjNlohmannJson::ThrowIfArray() const {
  if (isArray_) throw CjJsonKindError("No Is ObjJson");
}

void CjNlohmannJson::ThrowIfNotArray() const {
  if (!isArray_) throw CjJsonKindError("No Is ArrayJson");
}

std::wstring JsonTextFromPairs(const std::vector<std::pair<std::wstring, std::wstring>>& pairs) {
  CjNlohmannJson object(false);
  // SetString overwrites an existing key, so the last of repeated keys wins.
  for (const auto& [key, value] : pairs) object.SetString(key, value);
  return object.ToString(-1);
}

nlohmann::json ParseOutsideJson(std::string_view utf8Text, bool allowComments) {
  // The parser itself keeps no depth limit: a document deeper than kMaxDepth levels (the root
  // being level 1) is refused as soon as its first too-deep value starts.
  auto depthGuard = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using Event = nlohmann::json::parse_event_t;
    // Every value start is tested, scalars included, and returning true keeps each accepted value;
    // only the throw stops the parse.
    if ((event == Event::object_start || event == Event::array_start || event == Event::value) &&
        static_cast<std::size_t>(depth) >= CjNlohmannJson::kMaxDepth)
      throw TooDeep{};
    return true;
  };
  try {
    return nlohmann::json::parse(utf8Text, depthGuard, true, allowComments);
  } catch (...) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
}
