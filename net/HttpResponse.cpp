#include "net/HttpResponse.h"

#include <cstdlib>

#include "net/HttpClient.h"

namespace async_http_client {

namespace {

unsigned char FoldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The status line: first word, then a decimal number, then the rest of the line unchanged.
void ParseStatusLine(const std::string& line, ResponseData& record) {
  std::size_t pos = 0;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  const std::size_t wordStart = pos;
  while (pos < line.size() && !IsBlank(line[pos])) ++pos;
  if (pos == wordStart) return;
  record.version = line.substr(wordStart, pos - wordStart);

  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  bool negative = false;
  if (pos < line.size() && (line[pos] == '+' || line[pos] == '-')) {
    negative = line[pos] == '-';
    ++pos;
  }
  const std::size_t digitsStart = pos;
  std::int64_t value = 0;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
    value = value * 10 + (line[pos] - '0');
    if (value > INT32_MAX) return;  // not a status code
    ++pos;
  }
  if (pos == digitsStart) return;
  record.status = static_cast<std::int32_t>(negative ? -value : value);
  record.reason = line.substr(pos);
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char ca = FoldAscii(static_cast<unsigned char>(a[i]));
    const unsigned char cb = FoldAscii(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

std::size_t ResponseData::HeaderCount(const std::string& name) const {
  return headers.count(name);
}

bool ResponseData::HasHeader(const std::string& name) const {
  return headers.find(name) != headers.end();
}

std::string ResponseData::GetHeaderValue(const std::string& name, std::size_t index) const {
  auto [first, last] = headers.equal_range(name);
  for (; first != last; ++first, --index) {
    if (index == 0) return first->second;
  }
  return std::string();
}

std::uint64_t ResponseData::GetHeaderValueU64(const std::string& name, std::size_t index) const {
  if (HeaderCount(name) <= index) return 0;
  const std::string value = GetHeaderValue(name, index);
  return std::strtoull(value.c_str(), nullptr, 10);
}

void HttpClient::ParseResponseHeaders(const std::string& headerText, ResponseData& record) {
  if (headerText.empty()) return;

  // The text holds every header block of the exchange: a proxy's answer to CONNECT and interim
  // (1xx) replies come before the final reply. A block ends at an empty line (CR LF or a bare
  // LF); a later block that starts with a status line replaces the one before it, anything else
  // after the final block (trailers) is ignored.
  std::size_t blockStart = 0;
  for (std::size_t lineStart = 0; lineStart < headerText.size();) {
    const std::size_t end = headerText.find('\n', lineStart);
    if (end == std::string::npos) break;
    const std::size_t length = end - lineStart;
    const bool blank = length == 0 || (length == 1 && headerText[lineStart] == '\r');
    lineStart = end + 1;
    if (blank && headerText.compare(lineStart, 5, "HTTP/") == 0) blockStart = lineStart;
  }

  std::size_t lineStart = blockStart;
  auto nextLine = [&](std::string& line) {
    if (lineStart >= headerText.size()) return false;
    std::size_t end = headerText.find('\n', lineStart);
    if (end == std::string::npos) end = headerText.size();
    line = headerText.substr(lineStart, end - lineStart);
    lineStart = end + 1;
    return true;
  };

  std::string line;
  nextLine(line);
  ParseStatusLine(line, record);

  while (nextLine(line)) {
    if (line == "\r" || line.empty()) break;  // the blank line that ends the block
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // name ":" optional blanks value; a line without a name is skipped.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    std::string name = line.substr(0, colon);
    std::size_t valueStart = colon + 1;
    while (valueStart < line.size() && (line[valueStart] == ' ' || line[valueStart] == '\t')) ++valueStart;
    std::string value = line.substr(valueStart);
    if (name == "Location" || name == "location") record.location = value;
    record.headers.emplace(std::move(name), std::move(value));
  }
}

}  // namespace async_http_client
