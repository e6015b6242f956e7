/*
 * Sets the request up as a POST whose body is the text held in postFields_.
 */
#include "net/CCurlHttpPost.h"

bool CCurlHttpPost::curSetOptMethod() {
  if (!setOpt(CURLOPT_POST, 1L)) return false;
  return setOpt(CURLOPT_POSTFIELDS, postFields_.c_str());
}
