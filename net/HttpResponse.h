#pragma once
// The result of every request of the HTTP client: libcurl's result code of the transfer and the
// record of the reply (status line, headers, body).
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace async_http_client {

// Orders header names byte by byte with A-Z folded to lower case; other bytes are unchanged.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// Header names to values. Lookups ignore case; entries of the same name keep their order of
// insertion. Request headers are sent in this order.
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

struct ResponseData {
  std::string version;  // first word of the status line, e.g. "HTTP/1.1"
  std::int32_t status = -1;  // -1 until a status line with a code of 100 to 599 has been read
  std::string reason;  // rest of the status line after the code, unchanged
  Headers headers;  // the lines of the final header block (not a proxy's or an interim reply's)
  std::string body;  // empty when the request streamed the body to a write function
  std::string location;  // value of the last header named "Location" in any case

  // Number of entries with that name.
  std::size_t HeaderCount(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // The index-th entry of that name in order of arrival; empty when there are not that many.
  std::string GetHeaderValue(const std::string& name, std::size_t index = 0) const;
  // That value read as a decimal number (leading blanks and digits, 0 without digits); 0 when
  // there are not that many entries.
  std::uint64_t GetHeaderValueU64(const std::string& name, std::size_t index = 0) const;
};

class Response {
 public:
  Response() = default;
  explicit Response(std::unique_ptr<ResponseData> data) : data_(std::move(data)) {}
  Response(Response&&) noexcept = default;
  Response& operator=(Response&&) noexcept = default;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  ResponseData* Data() const { return data_.get(); }
  bool IsValid() const { return data_ != nullptr; }
  // libcurl's result code; 0: the transfer completed, whatever the status.
  std::int32_t CurlCode() const { return curlCode_; }
  void SetCurlCode(std::int32_t code) { curlCode_ = code; }

 private:
  std::unique_ptr<ResponseData> data_;
  std::int32_t curlCode_ = 0;
};

}  // namespace async_http_client
