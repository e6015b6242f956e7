#pragma once
// A small synchronous client of Windows Management Instrumentation, bound to "ROOT\CIMV2".
//
// Connect initialises COM for the multithreaded apartment on the calling thread (balanced by
// Release or the destructor), sets the process's default security once, creates the locator,
// connects and sets the proxy's security. ExecQuery runs one WQL query at a time; Begin and
// MoveNext walk its rows once (forward only). Nothing is logged; every failure is a false
// result, an end iterator or an unchanged output. One client belongs to one thread.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/ComPtr.h"
#include "platform/sysinfo/Wbem.h"

// One row of a query, with the enumerator it came from. The end iterator has neither; two
// iterators are equal when they stand on the same row object (so any iterator past the last
// row equals the end).
class CWmiResultIterator {
 public:
  CWmiResultIterator() = default;
  CWmiResultIterator(platform::ComPtr<IEnumWbemClassObject> enumerator, platform::ComPtr<IWbemClassObject> row)
      : enumerator_(std::move(enumerator)), row_(std::move(row)) {}

  // Releases the current row and fetches the next; at the end (or after a failed fetch) the
  // iterator stands on no row.
  CWmiResultIterator& MoveNext();

  // Typed reads of a property of the current row. False when there is no row, the property
  // cannot be read, is empty or NULL, or comes in another form:
  //   GetString    VT_BSTR (not null)
  //   GetUInt32    VT_I4, VT_UI4, VT_INT, VT_UINT as their 32 bits; VT_I2, VT_UI2 zero-extended
  //   GetUInt64    VT_UI8 only
  //   GetIntArray  an array of VT_I4, VT_UI4, VT_I2 or VT_UI2 (16-bit elements sign-extended);
  //                the list is emptied first, an element that cannot be read is skipped
  bool GetString(const std::wstring& name, std::wstring& value) const;
  bool GetUInt32(const std::wstring& name, std::uint32_t& value) const;
  bool GetUInt64(const std::wstring& name, std::uint64_t& value) const;
  bool GetIntArray(const std::wstring& name, std::vector<std::int32_t>& values) const;

  bool HasRow() const { return static_cast<bool>(row_); }
  friend bool operator==(const CWmiResultIterator& a, const CWmiResultIterator& b) { return a.row_ == b.row_; }
  friend bool operator!=(const CWmiResultIterator& a, const CWmiResultIterator& b) { return !(a == b); }

 private:
  platform::ComPtr<IEnumWbemClassObject> enumerator_;
  platform::ComPtr<IWbemClassObject> row_;
};

class CWmiClient {
 public:
  CWmiClient() = default;
  ~CWmiClient() { Release(); }
  CWmiClient(const CWmiClient&) = delete;
  CWmiClient& operator=(const CWmiClient&) = delete;

  // True at once when connected; otherwise one attempt.
  bool Connect();
  bool IsConnected() const { return connected_; }
  // True when the query gave an enumerator (it replaces the last one); a failed query keeps the
  // last one. The text's backslashes are doubled on the way (see EscapeBackslashes).
  bool ExecQuery(const std::wstring& wql);
  // The first row of the last query, or the end iterator.
  CWmiResultIterator Begin();
  CWmiResultIterator End() const { return CWmiResultIterator(); }
  // Gives back the enumerator, the connection and the locator, then COM when this object
  // initialised it. The destructor does the same.
  void Release();

  // Every backslash doubled: WQL reads "\\" inside quoted text as one backslash, so a stored
  // pattern 'PCI\%' reaches the service as 'PCI\\%'.
  static std::wstring EscapeBackslashes(const std::wstring& text);

 private:
  platform::ComPtr<IWbemLocator> locator_;
  platform::ComPtr<IWbemServices> services_;
  platform::ComPtr<IEnumWbemClassObject> enumerator_;
  bool connected_ = false;
  bool comInitialised_ = false;
};
