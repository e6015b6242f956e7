#include "platform/net/NetworkList.h"

#include <atomic>

#include "platform/net/ConnectedState.h"

const CLSID CLSID_NetworkListManager = {0xDCB00C01, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
const IID IID_INetworkListManager = {0xDCB00000, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

namespace {

class NetworkListManager final : public INetworkListManager {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_INetworkListManager) {
      *object = static_cast<INetworkListManager*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT get_IsConnectedToInternet(VARIANT_BOOL* connected) override { return answer(connected); }
  HRESULT get_IsConnected(VARIANT_BOOL* connected) override { return answer(connected); }

 private:
  ~NetworkListManager() override = default;
  static HRESULT answer(VARIANT_BOOL* connected) {
    if (!connected) return E_POINTER;
    DWORD flags = 0;
    *connected = platform::InternetGetConnectedState(&flags, 0) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  std::atomic<ULONG> refs_{1};
};

// Offered as soon as anything refers to CLSID_NetworkListManager.
const bool gRegistered = [] {
  platform::com::RegisterClassObject(CLSID_NetworkListManager, [] { return new NetworkListManager(); });
  return true;
}();

}  // namespace
