#pragma once
// Percent-encoding of URLs and query texts. All texts here are narrow byte strings.
#include <map>
#include <string>

// Percent-encodes byte by byte: a blank becomes "%20", "+" becomes "%2B", letters, digits and
// ". _ - *" stay, everything else becomes "%" and two upper-case hex digits. In URL mode an
// existing escape ("%" and two hex digits) and the characters "/ : ? & =" are kept as well.
std::string UrlEncode(const std::string& text, bool urlMode);

// Decodes percent escapes and "+" (a blank). An escape of a character that is safe in a URL
// (letters, digits, "@" and "! $ & ' ( ) * , - . / : ; = ? _") and "%00" stay as typed; "%2B"
// becomes a blank like a plain "+"; a "%" without two hex digits after it is kept.
std::string UrlUnescape(const std::string& text);

// UrlUnescape, then from the ANSI code page to UTF-8 unless the text is already UTF-8, then
// UrlEncode: a URL that already holds escapes is not encoded twice.
std::string EncodeUrl(const std::string& text, bool urlMode);

// UrlUnescape, then from the ANSI code page to UTF-8 unless the text is already UTF-8.
std::string UrlUnescapeToUtf8(const std::string& text);

// "key=value" pairs in key order joined by "&"; with encode set, keys and values go through
// UrlEncode with URL mode off. An empty map gives an empty text.
std::string BuildQueryString(const std::map<std::string, std::string>& parameters, bool encode);
// url + "?" + BuildQueryString(parameters, encode).
std::string AppendQueryString(const std::string& url, const std::map<std::string, std::string>& parameters,
                              bool encode);
