#include "net/HttpResponse.h"

#include <cstdlib>

#include "net/HttpClient.h"

namespace async_http_client {

namespace {

unsigned char FoldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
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

  // The code is three digits, 100 to 599; a sign, more digits or a number outside that range
  // is not a status code and leaves the status unread.
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  const std::size_t digitsStart = pos;
  std::int32_t value = 0;
  while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9' && pos - digitsStart < 4) {
    value = value * 10 + (line[pos] - '0');
    ++pos;
  }
  if (pos - digitsStart != 3 || value < 100 || value > 599) return;
  record.status = value;
  record.reason = line.substr(pos);
}

// The line that starts at start: it ends at a line feed (dropped), at a carriage return and
// line feed (the carriage return stays, the line feed is dropped) or at a carriage return alone
// (which stays). Returns the line's length and sets next to where the following line starts;
// false at the end of the text.
bool NextLine(const std::string& text, std::size_t start, std::size_t& length, std::size_t& next) {
  if (start >= text.size()) return false;
  const std::size_t end = text.find_first_of("\r\n", start);
  if (end == std::string::npos) {
    length = text.size() - start;
    next = text.size();
  } else if (text[end] == '\n') {
    length = end - start;
    next = end + 1;
  } else {
    length = end + 1 - start;
    next = (end + 1 < text.size() && text[end + 1] == '\n') ? end + 2 : end + 1;
  }
  return true;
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
  // (1xx) replies come before the final reply. A block ends at an empty line (CR LF, a bare LF or a bare CR); a later block that starts
  // with a status line replaces the one before it, anything else after the final block
  // (trailers) is ignored.
  std::size_t blockStart = 0;
  std::size_t length = 0;
  for (std::size_t lineStart = 0, next = 0; NextLine(headerText, lineStart, length, next); lineStart = next) {
    const bool blank = length == 0 || (length == 1 && headerText[lineStart] == '\r');
    if (blank && headerText.compare(next, 5, "HTTP/") == 0) blockStart = next;
  }

  std::size_t lineStart = blockStart;
  auto nextLine = [&](std::string& line) {
    std::size_t next = 0;
    if (!NextLine(headerText, lineStart, length, next)) return false;
    line = headerText.substr(lineStart, length);
    lineStart = next;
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
    // Header names ignore case, so "LOCATION" names the target as well.
    if (EqualIgnoringCase(name, "location")) record.location = value;
    record.headers.emplace(std::move(name), std::move(value));
  }
}

}  // namespace async_http_client
