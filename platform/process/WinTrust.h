#pragma once
// The code-trust check of a file (wintrust.dll's WinVerifyTrust with the generic verify action).
//
// This machine has no Authenticode: a program file is trusted when a detached signature lies
// beside it, "<file>.sig", holding the signature of the file's SHA-256 digest made with the key
// of the certificate that the machine setting [maker] ToolSigningCert names (a PEM file; a
// relative path is taken from the machine root). The signature is what
// `openssl dgst -sha256 -sign <key> -out <file>.sig <file>` writes (ECDSA or RSA PKCS#1 v1.5).
// The certificate's own chain and dates are not examined: it is the one anchor of trust.
//
// Answers (HRESULTs, as WinVerifyTrust gives them):
//   ERROR_SUCCESS                 the signature verifies with the certificate's key
//   TRUST_E_NOSIGNATURE           no "<file>.sig", or an empty one
//   TRUST_E_BAD_DIGEST            a signature that does not verify (another key, a changed file)
//   TRUST_E_SUBJECT_NOT_TRUSTED   no certificate configured, or it cannot be read
//   TRUST_E_PROVIDER_UNKNOWN      an action other than WINTRUST_ACTION_GENERIC_VERIFY_V2
//   TRUST_E_SUBJECT_FORM_UNKNOWN  a subject other than a file (dwUnionChoice)
//   E_INVALIDARG                  a missing record or path
//   0x8007xxxx                    the file cannot be read (the Win32 error in the low word)
// UI choices, revocation checks and state actions are taken and ignored (nothing is shown,
// nothing is kept between calls).
#include "platform/core/WinTypes.h"

constexpr LONG TRUST_E_PROVIDER_UNKNOWN = static_cast<LONG>(0x800B0001u);
constexpr LONG TRUST_E_SUBJECT_FORM_UNKNOWN = static_cast<LONG>(0x800B0003u);
constexpr LONG TRUST_E_SUBJECT_NOT_TRUSTED = static_cast<LONG>(0x800B0004u);
constexpr LONG TRUST_E_NOSIGNATURE = static_cast<LONG>(0x800B0100u);
constexpr LONG TRUST_E_BAD_DIGEST = static_cast<LONG>(0x80096010u);
constexpr LONG TRUST_E_INVALIDARG = static_cast<LONG>(0x80070057u);  // E_INVALIDARG

constexpr DWORD WTD_UI_NONE = 2;
constexpr DWORD WTD_REVOKE_NONE = 0;
constexpr DWORD WTD_CHOICE_FILE = 1;
constexpr DWORD WTD_STATEACTION_IGNORE = 0;

// {00AAC56B-CD44-11D0-8CC2-00C04FC295EE}
inline constexpr GUID WINTRUST_ACTION_GENERIC_VERIFY_V2 = {
    0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

struct WINTRUST_FILE_INFO {
  DWORD cbStruct;
  const wchar_t* pcwszFilePath;
  HANDLE hFile;  // ignored: the file is read by its path
  GUID* pgKnownSubject;
};

struct WINTRUST_DATA {
  DWORD cbStruct;
  void* pPolicyCallbackData;
  void* pSIPClientData;
  DWORD dwUIChoice;
  DWORD fdwRevocationChecks;
  DWORD dwUnionChoice;
  WINTRUST_FILE_INFO* pFile;
  DWORD dwStateAction;
  HANDLE hWVTStateData;
  wchar_t* pwszURLReference;
  DWORD dwProvFlags;
  DWORD dwUIContext;
};

namespace platform {

LONG WinVerifyTrust(HWND window, GUID* action, WINTRUST_DATA* data);

// The usual call: the generic verify action on a file path, no UI, no revocation check.
LONG VerifyFileTrust(const wchar_t* path);

}  // namespace platform
