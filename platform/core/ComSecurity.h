#pragma once
// Security settings of the component runtime (platform/core/Com.h): the process-wide defaults
// and the blanket of a proxy to a service in another process.
//
// CoInitializeSecurity needs an initialised thread (CO_E_NOTINITIALIZED) and succeeds once per
// process; every later call gives RPC_E_TOO_LATE. CoSetProxyBlanket hands the settings to the
// proxy's IClientSecurity; an object that is no proxy has none (E_NOINTERFACE).
#include "platform/core/Com.h"
#include "platform/core/Variant.h"

constexpr HRESULT RPC_E_TOO_LATE = static_cast<HRESULT>(0x80010119u);

constexpr DWORD RPC_C_AUTHN_NONE = 0;
constexpr DWORD RPC_C_AUTHN_WINNT = 10;
constexpr DWORD RPC_C_AUTHN_DEFAULT = 0xFFFFFFFFu;
constexpr DWORD RPC_C_AUTHZ_NONE = 0;
constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
constexpr DWORD RPC_C_AUTHN_LEVEL_NONE = 1;
constexpr DWORD RPC_C_AUTHN_LEVEL_CONNECT = 2;
constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
constexpr DWORD RPC_C_AUTHN_LEVEL_PKT = 4;
constexpr DWORD RPC_C_IMP_LEVEL_DEFAULT = 0;
constexpr DWORD RPC_C_IMP_LEVEL_ANONYMOUS = 1;
constexpr DWORD RPC_C_IMP_LEVEL_IDENTIFY = 2;
constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
constexpr DWORD RPC_C_IMP_LEVEL_DELEGATE = 4;
constexpr DWORD EOAC_NONE = 0;

// {0000013D-0000-0000-C000-000000000046}
inline constexpr IID IID_IClientSecurity = {0x0000013D, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// What a proxy offers to change the security of the calls made through it.
struct IClientSecurity : IUnknown {
  virtual HRESULT SetBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService, OLECHAR* serverPrincipal,
                             DWORD authnLevel, DWORD impLevel, void* authInfo, DWORD capabilities) = 0;
};

namespace platform {

HRESULT CoInitializeSecurity(void* securityDescriptor, LONG authServiceCount, void* authServices, void* reserved1,
                             DWORD authnLevel, DWORD impLevel, void* authList, DWORD capabilities, void* reserved3);

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService, OLECHAR* serverPrincipal,
                          DWORD authnLevel, DWORD impLevel, void* authInfo, DWORD capabilities);

}  // namespace platform
