#pragma once
// The maker's request signatures, as the API server checks them.
//
// A signed request carries its parameters (the query of a GET, the form body of a POST) with
// "m_id", "version_information", "nonce_str" (32 letters and digits) and "sign" (32 upper-case
// hexadecimal digits). The server decodes the parameters, leaves "sign" out and computes:
//   - JSON recipe: {"k1":"v1","k2":"v2"} (keys in byte order, no blanks; \" \\ \b \t \n \f \r
//     escaped, everything else as it is) followed directly by the JSON key, converted from
//     UTF-8 to the client's OEM code page (GBK), MD5, upper-case hexadecimal;
//   - query recipe: k1=v1&k2=v2&key=<query key> over the decoded UTF-8 values, MD5, upper case.
// An endpoint wrapped with SignatureChecked answers a refused request with 403 and the JSON
// {"code":-1,"msg":"sign error: <why>"}; the endpoint's own handler never sees it.
#include <map>
#include <string>

#include "standins/maker-api/MakerApiServer.h"

namespace makerapi {

enum class SignRecipe { kJson, kQuery };

struct SSigningKeys {
  std::string jsonKey;  // the JSON recipe's key (28 characters)
  std::string queryKey;  // the query recipe's key (32 characters)
  std::string jsonCharset = "CP936";  // the clients' OEM code page, as iconv names it
};

using ParamMap = std::map<std::string, std::string>;

// MD5 of the bytes as 32 upper-case hexadecimal digits.
std::string Md5Upper(const std::string& bytes);
// Whether the text is a nonce: 32 ASCII letters and digits.
bool IsNonce(const std::string& text);

// The signature the server expects for the parameters ("sign" among them is left out).
std::string ExpectedSignature(const ParamMap& params, SignRecipe recipe, const SSigningKeys& keys);

// Why the signed parameters are refused; empty when they are accepted.
std::string CheckSignedParams(const ParamMap& params, SignRecipe recipe, const SSigningKeys& keys);

// The signed parameters of a request: the form body of a POST, the query otherwise.
ParamMap SignedParamsOf(const SApiRequest& request);

// The handler behind a signature check.
Handler SignatureChecked(SignRecipe recipe, SSigningKeys keys, Handler handler);

}  // namespace makerapi
