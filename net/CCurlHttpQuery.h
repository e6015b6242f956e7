#pragma once
// A GET request: the request base as it is. The image view fetches pictures given by URL
// with it; the body arrives in getResponse / getResponseLength.
#include "net/CCurlHttpBase.h"

class CCurlHttpQuery : public CCurlHttpBase {
 public:
  using CCurlHttpBase::CCurlHttpBase;
  ~CCurlHttpQuery() override = default;
};
