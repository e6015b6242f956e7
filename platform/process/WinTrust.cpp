/*
 * Checks a file against a detached signature. WinVerifyTrust validates the record, action and
 * subject, then VerifyFile reads "<path>.sig" whole, loads the public key of the certificate the
 * machine setting names, and streams the file through a SHA-256 verify with that key.
 * VerifyFileTrust fills in the minimal record for a plain path. No state is kept between calls, so
 * the certificate is read again on every check.
 */
#include "platform/process/WinTrust.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Errors.h"
#include "platform/core/Handles.h"
#include "platform/core/Machine.h"
#include "platform/fs/FileApi.h"

namespace platform {
namespace {

constexpr std::size_t kMaxSignatureBytes = 4096;
constexpr DWORD kReadBlock = 1 << 16;

// Puts a Win32 code in the low word of a failure HRESULT, e.g. error 5 gives 0x80070005.
LONG FromWin32(DWORD error) { return static_cast<LONG>(0x80070000u | (error & 0xFFFFu)); }

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using FileHandle = std::unique_ptr<void, HandleCloser>;

FileHandle OpenForReading(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  return FileHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// The certificate's public key, or null when none is configured or it cannot be read.
EVP_PKEY* LoadSigningKey() {
  // An empty path means no certificate is configured.
  const std::filesystem::path certPath = Machine::GetPath(L"maker", L"ToolSigningCert");
  if (certPath.empty()) return nullptr;
  std::FILE* file = std::fopen(certPath.c_str(), "rb");
  if (!file) return nullptr;
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!cert) return nullptr;
  // The key is a separate reference the caller frees, so the certificate can be freed here.
  EVP_PKEY* key = X509_get_pubkey(cert);
  X509_free(cert);
  return key;
}

LONG VerifyFile(const std::wstring& path) {
  FileHandle file = OpenForReading(path);
  // The file is opened before the signature, so an unreadable file reports its own Win32 error
  // rather than a missing signature.
  if (!file) return FromWin32(GetLastError());

  std::vector<unsigned char> signature;
  {
    FileHandle sig = OpenForReading(path + L".sig");
    if (!sig) return TRUST_E_NOSIGNATURE;
    unsigned char buffer[1024];
    DWORD read = 0;
    while (ReadFile(sig.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
      signature.insert(signature.end(), buffer, buffer + read);
      // The size is checked after each 1024-byte chunk, so at most 4096 + 1024 bytes are held
      // before the bad-digest answer.
      if (signature.size() > kMaxSignatureBytes) return TRUST_E_BAD_DIGEST;
    }
    // A failed read ends the loop like end of file; only when nothing was read is it no signature.
    if (signature.empty()) return TRUST_E_NOSIGNATURE;
  }

  // The key is loaded only after a signature is found, so a missing signature is reported ahead of
  // a missing certificate.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(LoadSigningKey(), &EVP_PKEY_free);
  if (!key) return TRUST_E_SUBJECT_NOT_TRUSTED;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
    return TRUST_E_SUBJECT_NOT_TRUSTED;

  std::vector<unsigned char> block(kReadBlock);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), block.data(), kReadBlock, &read, nullptr)) return FromWin32(GetLastError());
    if (read == 0) break;
    if (EVP_DigestVerifyUpdate(ctx.get(), block.data(), read) != 1) return TRUST_E_BAD_DIGEST;
  }
  // A malformed signature fails here the same way as one made by another key or over changed
  // bytes.
  return EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size()) == 1 ? ERROR_SUCCESS
                                                                                   : TRUST_E_BAD_DIGEST;
}

}  // namespace

LONG WinVerifyTrust(HWND, GUID* action, WINTRUST_DATA* data) {
  // A record smaller than this layout is refused before any field beyond cbStruct is read.
  if (!action || !data || data->cbStruct < sizeof(WINTRUST_DATA)) return TRUST_E_INVALIDARG;
  if (!(*action == WINTRUST_ACTION_GENERIC_VERIFY_V2)) return TRUST_E_PROVIDER_UNKNOWN;
  if (data->dwUnionChoice != WTD_CHOICE_FILE) return TRUST_E_SUBJECT_FORM_UNKNOWN;
  if (!data->pFile || !data->pFile->pcwszFilePath || !*data->pFile->pcwszFilePath) return TRUST_E_INVALIDARG;
  return VerifyFile(data->pFile->pcwszFilePath);
}

LONG VerifyFileTrust(const wchar_t* path) {
  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_IGNORE;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  return WinVerifyTrust(nullptr, &action, &data);
}

}  // namespace platform
