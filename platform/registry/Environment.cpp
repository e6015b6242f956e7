/*
 * Resolves environment variables and expands %name% text for the emulated Windows calls. Lookup
 * tries the machine's [environment] entries through Machine::Find first, then the process
 * environment. Expand replaces each %name% that Lookup resolves. ExpandEnvironmentStringsW copies
 * Expand's result into the caller's buffer.
 */
#include "platform/registry/Environment.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>

#include <unistd.h>  // environ

#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"
#include "platform/core/Machine.h"

namespace platform {
namespace environment {

namespace {
// Folds each byte with the C library tolower, so only single-byte letters match across case; names
// of different byte lengths never match.
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
}  // namespace

std::optional<std::wstring> Lookup(const std::wstring& name) {
  if (name.empty()) return std::nullopt;
  if (auto v = Machine::Find(L"environment", name)) return v;
  std::string narrow = codepage::WideToUtf8Bytes(name);
  // The exact-case getenv goes first, so an exactly named variable wins over a differently cased
  // one found later in environ.
  if (const char* exact = std::getenv(narrow.c_str())) return codepage::Utf8ToWideBytes(exact);
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    // Entries without '=' are skipped above; the first case-insensitive match in environ order is
    // returned.
    if (sameName(std::string(static_cast<const char*>(*e), eq), narrow)) return codepage::Utf8ToWideBytes(eq + 1);
  }
  return std::nullopt;
}

std::wstring Expand(const std::wstring& text) {
  std::wstring out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != L'%') {
      out += text[i++];
      continue;
    }
    // The next % closes the name: in "%A%%B%" the name is "A", and after it resolves the scan
    // resumes at the third %.
    std::size_t close = text.find(L'%', i + 1);
    if (close == std::wstring::npos) {
      out.append(text, i, std::wstring::npos);
      break;
    }
    std::wstring name = text.substr(i + 1, close - i - 1);
    if (auto value = Lookup(name)) {
      out += *value;
      i = close + 1;
    } else {
      // Not a variable: keep the first % and look for a name from the closing one on.
      out.append(text, i, close - i);
      // Resuming at the closing % lets it open the next name: "100%%PATH%" has the empty name
      // first, which never resolves, so one % is kept and "%PATH%" is then expanded.
      i = close;
    }
  }
  return out;
}

}  // namespace environment

DWORD ExpandEnvironmentStringsW(const wchar_t* source, wchar_t* destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring expanded = environment::Expand(source);
  // The count includes the NUL and is returned even when the buffer is too small and untouched, so
  // a caller can retry with that size.
  DWORD needed = static_cast<DWORD>(expanded.size() + 1);
  if (destination && size >= needed) std::wmemcpy(destination, expanded.c_str(), needed);
  return needed;
}

}  // namespace platform
