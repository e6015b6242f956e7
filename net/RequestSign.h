#pragma once
// Signing of the requests to the maker's API, and the route segment of image downloads.
//
// A signed request carries "m_id" (a machine identifier), "version_information" (a version or
// channel identifier), "nonce_str" (32 random letters and digits, new for every signature) and
// "sign" (32 upper-case hexadecimal digits). Two recipes give the signature:
//   - the JSON recipe (CalcJsonSign): the parameters as one compact JSON object of strings
//     (members in byte order of their keys), the JSON-recipe key appended directly, the text
//     converted to the OEM code page (GBK by default) and digested with MD5;
//   - the query recipe (CalcQuerySign): "k1=v1&k2=v2...&key=<query-recipe key>", nothing
//     percent-encoded, its UTF-8 bytes digested with MD5.
// The keys are machine settings (net/MakerSettings.h) and are never logged.
//
// Signatures always cover the raw parameter values; on the wire the values are
// percent-encoded (JoinQueryParams, the HTTP client's parameter maps), and the server decodes
// them before it checks the signature.
#include <functional>
#include <map>
#include <string>

// Request parameters, UTF-8 keys and values, in ascending byte order of the keys.
using ApiParams = std::map<std::string, std::string>;

// The query recipe's signature of the parameters as they are.
std::string CalcQuerySign(const ApiParams& params);
// The JSON recipe's signature of the parameters as they are.
std::string CalcJsonSign(const ApiParams& params);

// Sets "m_id" and "version_information" from the account module's product facts (machine code
// and version text), a new "nonce_str", and "sign" by the JSON recipe over the whole map (an
// earlier "sign" is left out of it).
void SignParamsJson(ApiParams& params);

// A copy of the parameters with "m_id" (the program's machine code), "version_information"
// (the channel id), a new "nonce_str" and "sign" by the JSON recipe. The argument is not
// changed; a "sign" in it is replaced, not signed. Calls never overlap (one process-wide lock).
ApiParams MakeSignedParams(const ApiParams& params);

// "k1=v1&k2=v2..." in map order, keys and values percent-encoded (letters, digits and
// - _ . ! ~ * ' ( ) stay as they are), ready to follow "?" in a URL. An empty map gives "".
std::string JoinQueryParams(const ApiParams& params);

// "/" and the route name the server setting "ThunderDownloadSpeed" chooses, as the setting
// spells it, when it names one of the known routes (compared without regard to case);
// "/downs-win-ph9dhk" otherwise.
std::wstring GetDownloadRoute();

// Where MakeSignedParams takes the program's channel id and machine code from. Start-up
// installs the program's own functions (they live in units above this library); until then
// both are empty texts.
using SignFactSource = std::function<std::wstring()>;
void SetSignFactSources(SignFactSource channelId, SignFactSource machineCode);
