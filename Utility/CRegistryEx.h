#pragma once
// One open registry key below a root and the name of one value in it, read and written with
// strict type checks. Every unexpected condition throws std::runtime_error whose message starts
// with "Err:" and ends with the operation's name; the object stays usable after a throw.
//
// With the view flag on and a 64-bit Windows, a key whose name holds "wow6432node" (any case)
// is opened in the 32-bit view and every other key in the 64-bit view.
#include <string>

#include "platform/registry/Registry.h"

class CRegistryEx {
 public:
  CRegistryEx(HKEY root, const std::wstring& subKey, const std::wstring& valueName, BOOL use64View);
  virtual ~CRegistryEx();
  CRegistryEx(const CRegistryEx&) = delete;
  CRegistryEx& operator=(const CRegistryEx&) = delete;

  // Closes the open key and opens root\subKey for reading and writing, else for reading.
  CRegistryEx& Key(const std::wstring& subKey);
  CRegistryEx& SetValueName(const std::wstring& name);
  CRegistryEx& SetRootKey(HKEY root);
  CRegistryEx& Attach(HKEY key);
  HKEY Detach();
  HKEY GetHKey() const { return key_; }
  CRegistryEx& Close();
  CRegistryEx& SetUse64View(BOOL flag);
  BOOL GetUse64View() const { return use64View_; }
  REGSAM GetViewAccess(REGSAM access, const std::wstring& subKey) const;

  // A missing value gives the default.
  std::wstring GetSz(const std::wstring& defaultValue);
  // A text value is read as a decimal number (an empty one gives the default).
  DWORD GetDword(DWORD defaultValue);
  // The bytes of a REG_BINARY value, owned by the object until the next call; null when the
  // value does not exist.
  BYTE* GetBinary(DWORD* size);

  LSTATUS SetRegData(const BYTE* data, DWORD size, DWORD type);
  LSTATUS SetSz(const std::wstring& text, DWORD type = REG_SZ);
  LSTATUS SetDword(DWORD value);
  LSTATUS SetBinary(const BYTE* data, DWORD size);
  // True when the value is gone (also when it did not exist); never throws.
  bool DeleteValue();
  // Return 0 or ERROR_FILE_NOT_FOUND; other results throw.
  LSTATUS DelSubHKey(const std::wstring& subKey);
  LSTATUS DelSubHKeyRecurse(const std::wstring& subKey);
  void FreeBinary();

 private:
  std::wstring readText(const char* operation, DWORD type, DWORD size);

  HKEY key_ = nullptr;
  HKEY root_ = nullptr;
  std::wstring valueName_;
  BYTE* binary_ = nullptr;
  BOOL use64View_ = FALSE;
};
