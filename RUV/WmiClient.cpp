/*
 * Implements the WMI client and its row iterator, using two local owners so that each BSTR and
 * each VARIANT is freed on every return path. All typed getters go through readProperty, which
 * reads one property of the current row and refuses empty or NULL values. The client and its
 * iterators share one forward-only enumerator: Begin takes the first row, and each MoveNext takes
 * the next from the same enumerator, so rows once fetched cannot be read again without a new
 * query. Connect either completes every step or undoes the steps it took.
 */
#include "RUV/WmiClient.h"

#include "platform/core/ComSecurity.h"
#include "platform/core/Variant.h"

namespace {

// A BSTR that lives for one call.
class CallText {
 public:
  // The explicit length keeps embedded null characters of the wide string.
  explicit CallText(const std::wstring& text)
      : text_(platform::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~CallText() { platform::SysFreeString(text_); }
  CallText(const CallText&) = delete;
  CallText& operator=(const CallText&) = delete;
  BSTR Get() const { return text_; }

 private:
  BSTR text_;
};

// A property's value, cleared on every way out.
class Value {
 public:
  // VariantClear in the destructor frees any BSTR or array the property held, including on early
  // returns from the getters.
  Value() { platform::VariantInit(&v_); }
  ~Value() { platform::VariantClear(&v_); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  VARIANT* Ptr() { return &v_; }
  const VARIANT& operator*() const { return v_; }

 private:
  VARIANT v_;
};

// Reads a property; false when it cannot be read or is empty or NULL.
bool readProperty(IWbemClassObject* row, const std::wstring& name, Value& value) {
  if (!row) return false;
  if (FAILED(row->Get(name.c_str(), 0, value.Ptr(), nullptr, nullptr))) return false;
  return (*value).vt != VT_EMPTY && (*value).vt != VT_NULL;
}

}  // namespace

// The row is released first, so a failed or empty fetch leaves the iterator equal to End.
// WBEM_INFINITE waits without a time limit.
CWmiResultIterator& CWmiResultIterator::MoveNext() {
  row_.Reset();
  if (!enumerator_) return *this;
  IWbemClassObject* next = nullptr;
  ULONG returned = 0;
  const HRESULT hr = enumerator_->Next(WBEM_INFINITE, 1, &next, &returned);
  if (SUCCEEDED(hr) && returned == 1 && next) {
    row_ = platform::ComPtr<IWbemClassObject>::Adopt(next);
  } else if (next) {
    next->Release();
  }
  return *this;
}

bool CWmiResultIterator::GetString(const std::wstring& name, std::wstring& value) const {
  Value v;
  if (!readProperty(row_.Get(), name, v)) return false;
  if ((*v).vt != VT_BSTR || !(*v).bstrVal) return false;
  // Copying by SysStringLen keeps embedded nulls and does not depend on a terminator.
  value.assign((*v).bstrVal, platform::SysStringLen((*v).bstrVal));
  return true;
}

bool CWmiResultIterator::GetUInt32(const std::wstring& name, std::uint32_t& value) const {
  Value v;
  if (!readProperty(row_.Get(), name, v)) return false;
  switch ((*v).vt) {
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    // All four kinds are read through ulVal, so a VT_I4 of -1 yields 4294967295.
    case VT_UINT: value = (*v).ulVal; return true;
    case VT_I2:
    // uiVal zero-extends: a VT_I2 of -1 yields 65535.
    case VT_UI2: value = (*v).uiVal; return true;
    default: return false;
  }
}

bool CWmiResultIterator::GetUInt64(const std::wstring& name, std::uint64_t& value) const {
  Value v;
  if (!readProperty(row_.Get(), name, v)) return false;
  if ((*v).vt != VT_UI8) return false;
  value = (*v).ullVal;
  return true;
}

bool CWmiResultIterator::GetIntArray(const std::wstring& name, std::vector<std::int32_t>& values) const {
  Value v;
  if (!readProperty(row_.Get(), name, v)) return false;
  // The VT_ARRAY bit accepts any element type; the actual element type is checked next. Only the
  // first dimension's bounds are used.
  if (!((*v).vt & VT_ARRAY) || !(*v).parray) return false;
  SAFEARRAY* array = (*v).parray;
  VARTYPE type = VT_EMPTY;
  if (FAILED(platform::SafeArrayGetVartype(array, &type))) return false;
  if (type != VT_I4 && type != VT_UI4 && type != VT_I2 && type != VT_UI2) return false;
  // The list is cleared only after the type checks, so a wrong type leaves the caller's list
  // untouched.
  values.clear();
  LONG lower = 0, upper = 0;
  if (FAILED(platform::SafeArrayGetLBound(array, 1, &lower)) || FAILED(platform::SafeArrayGetUBound(array, 1, &upper)))
    return false;
  for (LONG i = lower; i <= upper; ++i) {
    if (type == VT_I4 || type == VT_UI4) {
      std::int32_t element = 0;
      if (SUCCEEDED(platform::SafeArrayGetElement(array, &i, &element))) values.push_back(element);
    } else {
      // Pushing an int16_t sign-extends it, so a VT_UI2 element of 65535 becomes -1.
      std::int16_t element = 0;
      if (SUCCEEDED(platform::SafeArrayGetElement(array, &i, &element))) values.push_back(element);
    }
    // Breaking before ++i keeps i from overflowing when upper is the largest LONG.
    if (i == upper) break;  // the last index may be the largest LONG
  }
  return true;
}

bool CWmiClient::Connect() {
  if (connected_) return true;
  connected_ = false;
  comInitialised_ = false;
  const HRESULT init = platform::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(init)) {
    comInitialised_ = true;
  } else if (init != RPC_E_CHANGED_MODE) {
    return false;
  }

  bool ok = true;
  const HRESULT security =
      platform::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                     RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  // RPC_E_TOO_LATE means process security has already been set, which is accepted.
  if (FAILED(security) && security != RPC_E_TOO_LATE) ok = false;
  if (ok)
    ok = SUCCEEDED(platform::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                              reinterpret_cast<void**>(locator_.Put()))) &&
         locator_;
  if (ok) {
    CallText space(L"ROOT\\CIMV2");
    ok = SUCCEEDED(locator_->ConnectServer(space.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                           services_.Put())) &&
         services_;
  }
  // The proxy blanket makes calls through services_ authenticate each call and impersonate the
  // caller.
  if (ok)
    ok = SUCCEEDED(platform::CoSetProxyBlanket(services_.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                               RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                               EOAC_NONE));
  // Every step taken is undone, and COM is uninitialised only when this call initialised it.
  if (!ok) {
    services_.Reset();
    locator_.Reset();
    if (comInitialised_) {
      platform::CoUninitialize();
      comInitialised_ = false;
    }
    return false;
  }
  connected_ = true;
  return true;
}

bool CWmiClient::ExecQuery(const std::wstring& wql) {
  if (!connected_ || !services_) return false;
  CallText language(L"WQL");
  CallText query(EscapeBackslashes(wql));
  IEnumWbemClassObject* enumerator = nullptr;
  // Forward-only with return-immediately makes the call return at once; rows arrive as Next is
  // called and can be fetched only once.
  const HRESULT hr = services_->ExecQuery(language.Get(), query.Get(),
                                          WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &enumerator);
  if (FAILED(hr) || !enumerator) {
    if (enumerator) enumerator->Release();
    return false;
  }
  enumerator_ = platform::ComPtr<IEnumWbemClassObject>::Adopt(enumerator);
  return true;
}

// Begin consumes a row from the shared enumerator, so calling it twice for one query returns the
// second row. An iterator with the enumerator but no row still equals End.
CWmiResultIterator CWmiClient::Begin() {
  if (!enumerator_) return End();
  IWbemClassObject* row = nullptr;
  ULONG returned = 0;
  const HRESULT hr = enumerator_->Next(WBEM_INFINITE, 1, &row, &returned);
  if (SUCCEEDED(hr) && returned == 1 && row)
    return CWmiResultIterator(enumerator_, platform::ComPtr<IWbemClassObject>::Adopt(row));
  if (row) row->Release();
  return CWmiResultIterator(enumerator_, nullptr);
}

void CWmiClient::Release() {
  // The COM objects are released before CoUninitialize, while COM is still initialised on this
  // thread.
  enumerator_.Reset();
  services_.Reset();
  locator_.Reset();
  if (comInitialised_) {
    platform::CoUninitialize();
    comInitialised_ = false;
  }
  connected_ = false;
}

std::wstring CWmiClient::EscapeBackslashes(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    out.push_back(c);
    if (c == L'\\') out.push_back(L'\\');
  }
  return out;
}
