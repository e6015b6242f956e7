/*
 * Reads and writes the EnablePePlus value under the product registry key through the registry
 * helpers, creating the key first where needed and turning every exception into false or no
 * effect.
 */
#include "RUV/CBLLRegedit.h"

#include <exception>

#include "Share/Console.h"
#include "Utility/RegistryKey.h"

void CBLLRegedit::EnsureProductKey() {
  if (!RegistryKeyExists(ProductRegistryKey, L"")) RegistryCreateKey(ProductRegistryKey, L"");
}

bool CBLLRegedit::HasEnablePePlus() {
  try {
    RegistryKey key(ProductRegistryKey, L"");
    // Any exception, such as one from opening the key, gives false.
    return key.GetValue(L"EnablePePlus").Exists();
  } catch (const std::exception&) {
    return false;
  }
}

bool CBLLRegedit::IsEnablePePlus() {
  EnsureProductKey();
  try {
    RegistryKey key(ProductRegistryKey, L"");
    // A missing value or one of another type reads as -1, which is on.
    const int value = static_cast<int>(key.GetValue(L"EnablePePlus").ToDword());
    ConsoleLog(L"IsEnablePePlus %d", __FILE__, __LINE__, false, value);
    return value != 0;
  } catch (const std::exception&) {
    return false;
  }
}

void CBLLRegedit::SetEnablePePlus(bool on) {
  EnsureProductKey();
  // Logged before the write, so the message appears even when the write fails.
  ConsoleLog(L"SetEnablePePlus %d", __FILE__, __LINE__, false, on ? 1 : 0);
  try {
    RegistryWriteKey key(ProductRegistryKey);
    key.SetInteger(L"EnablePePlus", on ? 1 : 0, REG_DWORD);
  } catch (const std::exception&) {
  }
}
