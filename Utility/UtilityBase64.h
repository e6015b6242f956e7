#pragma once
// Base64 of byte strings in narrow text: the standard alphabet, "=" fill to a multiple of four,
// no line breaks. Decoding skips carriage returns and line feeds and refuses anything else that
// is not Base64 (see CBase64Ex); a refused or empty text decodes to "".
#include <string>

namespace Utility {

std::string Base64EncodeA(const std::string& bytes);
std::string Base64DecodeA(const std::string& text);

}  // namespace Utility
