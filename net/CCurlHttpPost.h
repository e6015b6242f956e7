#pragma once
// A POST of a text body. The body is handed to libcurl without a length, so it is sent up to
// its first NUL byte, with libcurl's content type for form bodies
// ("application/x-www-form-urlencoded") unless a header line names another. libcurl reads the
// body from the object during the transfer: setPostFields must not be called while perform
// runs.
#include <string>

#include "net/CCurlHttpBase.h"

class CCurlHttpPost : public CCurlHttpBase {
 public:
  using CCurlHttpBase::CCurlHttpBase;
  ~CCurlHttpPost() override = default;

  // The body, copied.
  void setPostFields(const std::string& body) { postFields_ = body; }
  const std::string& getPostFields() const { return postFields_; }

  // POST, then the body.
  bool curSetOptMethod() override;

 private:
  std::string postFields_;
};
