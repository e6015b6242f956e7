#pragma once
// The network list manager (CLSID_NetworkListManager): whether the machine is connected to the
// internet, from the same adapter state as InternetGetConnectedState (ConnectedState.h).
#include "platform/core/Com.h"
#include "platform/core/Variant.h"  // VARIANT_BOOL

// {DCB00C01-570F-4A9B-8D69-199FDBA5723B}
extern const CLSID CLSID_NetworkListManager;
// {DCB00000-570F-4A9B-8D69-199FDBA5723B}
extern const IID IID_INetworkListManager;

struct INetworkListManager : IUnknown {
  virtual HRESULT get_IsConnectedToInternet(VARIANT_BOOL* connected) = 0;
  virtual HRESULT get_IsConnected(VARIANT_BOOL* connected) = 0;
};
