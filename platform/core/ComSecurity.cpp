/*
 * Keeps one process-wide atomic flag so that only the first CoInitializeSecurity from an
 * initialised thread succeeds. CoSetProxyBlanket asks the proxy for IClientSecurity, forwards
 * every setting to it, and gives that interface back.
 */
#include "platform/core/ComSecurity.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<bool> gSecuritySet{false};
}  // namespace

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*) {
  if (!com::IsInitialized()) return CO_E_NOTINITIALIZED;
  bool expected = false;
  // compare_exchange lets exactly one caller win even when threads race, and the flag is never
  // cleared.
  return gSecuritySet.compare_exchange_strong(expected, true) ? S_OK : RPC_E_TOO_LATE;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authnService, DWORD authzService, OLECHAR* serverPrincipal,
                          DWORD authnLevel, DWORD impLevel, void* authInfo, DWORD capabilities) {
  if (!proxy) return E_INVALIDARG;
  IClientSecurity* security = nullptr;
  const HRESULT asked = proxy->QueryInterface(IID_IClientSecurity, reinterpret_cast<void**>(&security));
  if (FAILED(asked) || !security) return E_NOINTERFACE;
  const HRESULT hr = security->SetBlanket(proxy, authnService, authzService, serverPrincipal, authnLevel, impLevel,
                                          authInfo, capabilities);
  security->Release();
  return hr;
}

}  // namespace platform
