#include "Utility/UtilityBase64.h"

#include "Utility/CBase64Ex.h"

namespace Utility {

std::string Base64EncodeA(const std::string& bytes) {
  if (bytes.empty()) return {};
  CBase64Ex base64;
  return base64.Encode(bytes.data(), bytes.size());
}

std::string Base64DecodeA(const std::string& text) {
  if (text.empty()) return {};
  CBase64Ex base64;
  return base64.Decode(text.data(), text.size());
}

}  // namespace Utility
