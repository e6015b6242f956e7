#pragma once
// The texts of the stand-in P2SP service, shared by the stand-in library dk.dll and the
// maker-api stand-in's token routes:
//   login token     "xlt." and 32 lower-case hexadecimal digits (issued by getLoginToken);
//   session text    "xls." and the MD5 of the login token (what xl_dl_login writes);
//   download token  "xdt." and the MD5 of session, a line feed and the URL (issued by
//                   getDownloadToken); the library starts a task only with the token of its
//                   URL under a session it handed out.
#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace p2sp_tokens {

inline std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

inline bool IsLoginToken(const std::string& token) {
  if (token.size() != 36 || token.compare(0, 4, "xlt.") != 0) return false;
  for (std::size_t i = 4; i < token.size(); ++i) {
    const char c = token[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

inline std::string SessionFor(const std::string& loginToken) { return "xls." + Md5Hex(loginToken); }

inline std::string DownloadTokenFor(const std::string& session, const std::string& url) {
  return "xdt." + Md5Hex(session + "\n" + url);
}

}  // namespace p2sp_tokens
