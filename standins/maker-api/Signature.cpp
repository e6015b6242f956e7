#include "standins/maker-api/Signature.h"

#include <iconv.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace makerapi {

namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\u0000"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// UTF-8 to the charset; what the charset cannot hold becomes '?', as the client's conversion does.
std::string FromUtf8(const std::string& text, const std::string& charset) {
  iconv_t cd = iconv_open(charset.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out;
  std::vector<char> buffer(text.size() * 4 + 16);
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    if (result != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: one character that does not convert.
    out += '?';
    const std::size_t skip = std::min(inLeft, Utf8Length(static_cast<unsigned char>(*in)));
    in += skip;
    inLeft -= skip;
  }
  iconv_close(cd);
  return out;
}

bool IsUpperHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool IsLettersAndDigits(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

}  // namespace

std::string Md5Upper(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

bool IsNonce(const std::string& text) { return text.size() == 32 && IsLettersAndDigits(text); }

std::string ExpectedSignature(const ParamMap& params, SignRecipe recipe, const SSigningKeys& keys) {
  std::string text;
  if (recipe == SignRecipe::kJson) {
    for (const auto& [key, value] : params) {
      if (key == "sign") continue;
      text += text.empty() ? "{" : ",";
      text += Quoted(key) + ":" + Quoted(value);
    }
    if (!text.empty()) text += "}";
    return Md5Upper(FromUtf8(text + keys.jsonKey, keys.jsonCharset));
  }
  for (const auto& [key, value] : params) {
    if (key == "sign") continue;
    if (!text.empty()) text += "&";
    text += key + "=" + value;
  }
  return Md5Upper(text + "&key=" + keys.queryKey);
}

std::string CheckSignedParams(const ParamMap& params, SignRecipe recipe, const SSigningKeys& keys) {
  for (const char* name : {"m_id", "version_information", "nonce_str", "sign"}) {
    if (params.find(name) == params.end()) return std::string("missing ") + name;
  }
  if (!IsNonce(params.at("nonce_str"))) return "nonce_str is not 32 letters and digits";
  const std::string& sign = params.at("sign");
  if (sign.size() != 32 || !IsUpperHex(sign)) return "sign is not 32 upper-case hexadecimal digits";
  if (sign != ExpectedSignature(params, recipe, keys)) return "sign mismatch";
  return std::string();
}

ParamMap SignedParamsOf(const SApiRequest& request) {
  return request.method == "POST" ? request.FormParams() : request.QueryParams();
}

Handler SignatureChecked(SignRecipe recipe, SSigningKeys keys, Handler handler) {
  return [recipe, keys = std::move(keys), handler = std::move(handler)](const SApiRequest& request,
                                                                          SApiReply& reply) {
    const std::string why = CheckSignedParams(SignedParamsOf(request), recipe, keys);
    if (!why.empty()) {
      reply.SetJson("{\"code\":-1,\"msg\":\"sign error: " + why + "\"}");
      reply.status = 403;
      return;
    }
    handler(request, reply);
  };
}

}  // namespace makerapi
