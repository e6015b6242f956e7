/*
 * Reads and writes the EnablePePlus switch under the product's machine-wide registry key, and
 * creates that key first for the read and the write. Any exception from opening the key or from
 * reading or writing the value gives false, or is dropped.
 */
#include "app/CBLLRegedit.h"

#include <exception>

#include "Utility/RegistryKey.h"

const std::wstring& CBLLRegedit::ProductKey() {
  static const std::wstring key = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Sandpiper";
  return key;
}

void CBLLRegedit::EnsureProductKey() {
  if (!RegistryKeyExists(ProductKey(), L"")) RegistryCreateKey(ProductKey(), L"");
}

bool CBLLRegedit::HasEnablePePlus() {
  try {
    RegistryKey key(ProductKey(), L"");
    // Only checks that the value is there and never reads its content, so a stored 0 still gives
    // true.
    return key.GetValue(L"EnablePePlus").Exists();
  } catch (const std::exception&) {
    return false;
  }
}

bool CBLLRegedit::IsEnablePePlus() {
  EnsureProductKey();
  try {
    RegistryKey key(ProductKey(), L"");
    const DWORD value = key.GetValue(L"EnablePePlus").ToDword();
    return value != 0;
  } catch (const std::exception&) {
    return false;
  }
}

void CBLLRegedit::SetEnablePePlus(bool on) {
  EnsureProductKey();
  try {
    RegistryWriteKey key(ProductKey());
    key.SetInteger(L"EnablePePlus", on ? 1 : 0, REG_DWORD);
  } catch (const std::exception&) {
  }
}
