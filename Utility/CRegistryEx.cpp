/*
 * Wraps the Win32 registry calls for one open key handle and one selected value name, kept as
 * members together with the root, the view flag and the last binary block. Key opens the handle,
 * retrying with a narrower access mask, and GetViewAccess adds a WOW64 view flag chosen from the
 * key's name. The getters and setters then act on the selected value: getters query type and size
 * first and read second, and each failure they check becomes a runtime_error built by fail. Close
 * and FreeBinary release the handle and the binary block, and the destructor calls both.
 */
#include "Utility/CRegistryEx.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Utility/Format.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityProcess.h"
#include "Utility/UtilityText.h"
#include "Utility/WideNumber.h"
#include "platform/codepage/CodePage.h"
#include "platform/core/Errors.h"

using namespace platform;

namespace {

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// REG_MULTI_SZ counts as text too, so GetSz and GetDword accept it as well as REG_SZ and
// REG_EXPAND_SZ.
bool isText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

CRegistryEx::CRegistryEx(HKEY root, const std::wstring& subKey, const std::wstring& valueName, BOOL use64View)
    : root_(root), use64View_(use64View) {
  // An empty sub-key leaves no handle open, so every getter throws "hKey is null" until Key or
  // Attach supplies one; a failing Key throws out of the constructor.
  if (!subKey.empty()) Key(subKey);
  valueName_ = valueName;
}

CRegistryEx::~CRegistryEx() {
  Close();
  FreeBinary();
}

REGSAM CRegistryEx::GetViewAccess(REGSAM access, const std::wstring& subKey) const {
  // Lowercasing makes the match case-blind: "Software\\WOW6432Node\\X" gets the 32-bit flag and
  // "Software\\X" the 64-bit one. With the view flag off, or on 32-bit Windows, the mask comes
  // back unchanged.
  if (!use64View_ || !Utility::IsNative64Bit()) return access;
  const std::wstring lower = ToLowerW(subKey);
  if (lower.find(L"wow6432node") != std::wstring::npos) return access | KEY_WOW64_32KEY;
  return access | KEY_WOW64_64KEY;
}

CRegistryEx& CRegistryEx::Key(const std::wstring& subKey) {
  // The old handle is closed first, so after a failed open the object holds no key.
  Close();
  LSTATUS rc = RegOpenKeyExW(root_, subKey.c_str(), 0, GetViewAccess(0x2001F, subKey), &key_);
  if (rc != ERROR_SUCCESS) {
    key_ = nullptr;
    // When the first, wider mask is refused, the same key is tried again with the second mask
    // before giving up.
    rc = RegOpenKeyExW(root_, subKey.c_str(), 0, GetViewAccess(0x20019, subKey), &key_);
    if (rc != ERROR_SUCCESS) {
      key_ = nullptr;
      fail(FormatString("Err:%d,%s,%s", rc, WideToOem(subKey), "CRegistryEx::Key"));
    }
  }
  return *this;
}

CRegistryEx& CRegistryEx::SetValueName(const std::wstring& name) {
  valueName_ = name;
  return *this;
}

CRegistryEx& CRegistryEx::SetRootKey(HKEY root) {
  // The open handle belongs to the old root, so it is closed; Key must be called again to open a
  // key below the new root.
  Close();
  root_ = root;
  return *this;
}

CRegistryEx& CRegistryEx::Attach(HKEY key) {
  // The attached handle becomes owned by the object: Close and the destructor release it.
  Close();
  key_ = key;
  return *this;
}

HKEY CRegistryEx::Detach() {
  // The caller takes over the handle, and Close no longer touches it.
  HKEY key = key_;
  key_ = nullptr;
  return key;
}

CRegistryEx& CRegistryEx::Close() {
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
  return *this;
}

CRegistryEx& CRegistryEx::SetUse64View(BOOL flag) {
  use64View_ = flag;
  return *this;
}

std::wstring CRegistryEx::readText(const char* operation, DWORD, DWORD size) {
  // One extra zeroed unit keeps the text terminated even when the stored data lacks its NUL. A
  // size of 10 bytes gives 6 units (12 bytes), while only 10 bytes are offered to the query.
  std::u16string block(size / 2 + 1, u'\0');
  DWORD bytes = size;
  LSTATUS rc = RegQueryValueExW(key_, valueName_.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(block.data()),
                                &bytes);
  if (rc != ERROR_SUCCESS) fail(FormatString("Err:%d,%s,%s", rc, WideToOem(valueName_), operation));
  return codepage::FromUtf16(block.c_str());
}

std::wstring CRegistryEx::GetSz(const std::wstring& defaultValue) {
  if (!key_) fail(FormatString("Err:hKey is null,%s,%s", WideToOem(valueName_), "CRegistryEx::GetSz"));
  DWORD type = 0, size = 0;
  // This first query passes no buffer and learns only the type and size; a missing value returns
  // the default before any type check.
  LSTATUS rc = RegQueryValueExW(key_, valueName_.c_str(), nullptr, &type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return defaultValue;
  if (rc != ERROR_SUCCESS) fail(FormatString("Err:%d,%s,%s", rc, WideToOem(valueName_), "CRegistryEx::GetSz"));
  if (!isText(type))
    fail(FormatString("Err:type not match(%d),%s,%s", type, WideToOem(valueName_), "CRegistryEx::GetSz"));
  return readText("CRegistryEx::GetSz", type, size);
}

DWORD CRegistryEx::GetDword(DWORD defaultValue) {
  if (!key_) fail(FormatString("Err:hKey is null,%s,%s", WideToOem(valueName_), "CRegistryEx::GetDword"));
  DWORD value = 0, size = sizeof value, type = 0;
  LSTATUS rc = RegQueryValueExW(key_, valueName_.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (rc == ERROR_FILE_NOT_FOUND) return defaultValue;
  if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA)
    fail(FormatString("Err:%d,%s,%s", rc, WideToOem(valueName_), "CRegistryEx::GetDword"));
  // A longer value, or text of any length (short text would otherwise come back as its raw
  // character bits), is read as a decimal number.
  if (rc == ERROR_MORE_DATA || isText(type)) {
    std::wstring text;
    try {
      // The catch rethrows GetSz's message unchanged, so an 8-byte value of a non-text type fails
      // with GetSz's type-mismatch text.
      text = GetSz(L"");
    } catch (const std::exception& e) {
      fail(e.what());
    }
    if (text.empty()) return defaultValue;
    return static_cast<DWORD>(WideToInt32(text));
  }
  // A value shorter than four bytes, such as two bytes of binary data, is rejected here.
  if (size != 4)
    fail(FormatString("Err:%d != %d,%s,%s", size, 4, WideToOem(valueName_), "CRegistryEx::GetDword"));
  return value;
}

BYTE* CRegistryEx::GetBinary(DWORD* sizeOut) {
  // The block from the previous call is freed first, so any pointer that call returned is invalid
  // once this runs, even when this call throws.
  FreeBinary();
  if (!key_) fail(FormatString("Err:hRegKey is null,%s,%s", WideToOem(valueName_), "CRegistryEx::GetBinary"));
  DWORD type = 0, size = 0;
  LSTATUS rc = RegQueryValueExW(key_, valueName_.c_str(), nullptr, &type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return nullptr;
  if (rc != ERROR_SUCCESS) fail(FormatString("Err:%d,%s,%s", rc, WideToOem(valueName_), "CRegistryEx::GetBinary"));
  if (type != REG_BINARY)
    fail(FormatString("Err:type not match(%d),%s,%s", type, WideToOem(valueName_), "CRegistryEx::GetBinary"));
  // A zero-length value still gets a one-byte block, so a successful read returns a non-null
  // pointer, and *sizeOut then gets 0.
  auto* block = static_cast<BYTE*>(std::calloc(size ? size : 1, 1));
  if (!block) fail(FormatString("Err:%d,%s,%s", ERROR_NOT_ENOUGH_MEMORY, WideToOem(valueName_), "CRegistryEx::GetBinary"));
  DWORD read = size;
  rc = RegQueryValueExW(key_, valueName_.c_str(), nullptr, &type, block, &read);
  if (rc != ERROR_SUCCESS) {
    std::free(block);
    fail(FormatString("Err:%d,%s,%s", rc, WideToOem(valueName_), "CRegistryEx::GetBinary"));
  }
  binary_ = block;
  if (sizeOut) *sizeOut = read;
  return binary_;
}

LSTATUS CRegistryEx::SetRegData(const BYTE* data, DWORD size, DWORD type) {
  LSTATUS rc = RegSetValueExW(key_, valueName_.c_str(), 0, type, data, size);
  if (rc != ERROR_SUCCESS) fail(FormatString("Err:%d,%s,%s", rc, WideToOem(valueName_), "CRegistryEx::SetRegData"));
  return ERROR_SUCCESS;
}

LSTATUS CRegistryEx::SetSz(const std::wstring& text, DWORD type) {
  // Empty text is stored as zero bytes; any other text carries its appended terminator in the byte
  // count.
  if (text.empty()) return SetRegData(reinterpret_cast<const BYTE*>(u""), 0, type);
  std::string bytes = codepage::ToUtf16LEBytes(text + L'\0');
  return SetRegData(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), type);
}

LSTATUS CRegistryEx::SetDword(DWORD value) {
  return SetRegData(reinterpret_cast<const BYTE*>(&value), sizeof value, REG_DWORD);
}

LSTATUS CRegistryEx::SetBinary(const BYTE* data, DWORD size) { return SetRegData(data, size, REG_BINARY); }

bool CRegistryEx::DeleteValue() {
  // An empty name returns false instead of deleting the key's unnamed value.
  if (!key_ || valueName_.empty()) return false;
  LSTATUS rc = RegDeleteValueW(key_, valueName_.c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

LSTATUS CRegistryEx::DelSubHKey(const std::wstring& subKey) {
  if (!key_) fail(FormatString("Err:hKey ==NULL,%s", "CRegistryEx::DelSubHKey"));
  // SHDeleteEmptyKeyW removes the sub-key only when it is empty; a missing sub-key comes back as
  // ERROR_FILE_NOT_FOUND instead of throwing.
  LSTATUS rc = SHDeleteEmptyKeyW(key_, subKey.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    fail(FormatString("Err:%d,%s,%s", rc, WideToOem(subKey), "CRegistryEx::DelSubHKey"));
  return rc;
}

LSTATUS CRegistryEx::DelSubHKeyRecurse(const std::wstring& subKey) {
  if (!key_) fail(FormatString("Err:hKey ==NULL,%s", "CRegistryEx::DelSubHKeyRecurse"));
  // SHDeleteKeyW removes the sub-key together with all its sub-keys and values.
  LSTATUS rc = SHDeleteKeyW(key_, subKey.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    fail(FormatString("Err:%d,%s,%s", rc, WideToOem(subKey), "CRegistryEx::DelSubHKeyRecurse"));
  return rc;
}

void CRegistryEx::FreeBinary() {
  // Nulling the pointer lets the destructor and GetBinary call this again without freeing the same
  // block twice.
  std::free(binary_);
  binary_ = nullptr;
}
