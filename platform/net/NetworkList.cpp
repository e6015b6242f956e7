/*
 * Serves the network list manager's COM class, answering both connection queries from
 * InternetGetConnectedState, and registers its factory during static initialisation.
 */
#include "platform/net/NetworkList.h"

#include "platform/net/ConnectedState.h"

const CLSID CLSID_NetworkListManager = {0xDCB00C01, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};
const IID IID_INetworkListManager = {0xDCB00000, 0x570F, 0x4A9B, {0x8D, 0x69, 0x19, 0x9F, 0xDB, 0xA5, 0x72, 0x3B}};

namespace {

class NetworkListManager final
    : public platform::com::Object<platform::com::Interface<INetworkListManager, IID_INetworkListManager>> {
 public:
  HRESULT get_IsConnectedToInternet(VARIANT_BOOL* connected) override { return answer(connected); }
  HRESULT get_IsConnected(VARIANT_BOOL* connected) override { return answer(connected); }

 private:
  ~NetworkListManager() override = default;
  // Both getters share this answer, so internet and local connectivity are never told apart; a
  // null out-pointer gives E_POINTER before any adapter is read.
  static HRESULT answer(VARIANT_BOOL* connected) {
    if (!connected) return E_POINTER;
    DWORD flags = 0;
    *connected = platform::InternetGetConnectedState(&flags, 0) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
};

// Offered as soon as anything refers to CLSID_NetworkListManager.
const bool gRegistered = [] {
  // Runs once during static initialisation; the boolean exists only to give the lambda a variable
  // to initialise.
  platform::com::RegisterClassObject(CLSID_NetworkListManager, [] { return new NetworkListManager(); });
  return true;
}();

}  // namespace
