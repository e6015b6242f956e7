/*
 * Checks the platform's counted wide strings, VARIANTs and SAFEARRAYs. It covers allocating
 * strings that may contain NULs, and deep copies and clearing of variants that hold text or whole
 * arrays. It also covers the bounds, element types, element access and lock rules of
 * one-dimensional arrays. Each test builds its values through the API, checks the results and
 * frees what it allocated.
 */
#include "platform/core/Variant.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

namespace {

TEST(Bstr, CountedTextMayHoldNuls) {
  const wchar_t text[] = L"a\0b";
  BSTR s = SysAllocStringLen(text, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  // The byte length is the character count times the width of one wchar_t, so embedded NULs count
  // like any other character.
  EXPECT_EQ(SysStringByteLen(s), 3 * sizeof(wchar_t));
  EXPECT_EQ(std::wstring(s, SysStringLen(s)), std::wstring(text, 3));
  // A terminating NUL is stored one past the counted length, so s[3] can be read even though the
  // count is 3.
  EXPECT_EQ(s[3], L'\0');
  SysFreeString(s);
  // A null source yields no string, a null string has length 0, and freeing null is accepted
  // without effect.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Variant, CopiesAreIndependentAndClearFreesThem) {
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(L"text");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  // VariantCopy duplicates the text instead of sharing the pointer, and the write to a's first
  // character below shows that b is unaffected.
  EXPECT_NE(a.bstrVal, b.bstrVal);
  a.bstrVal[0] = L'T';
  EXPECT_EQ(std::wstring(b.bstrVal), L"text");
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);

  // An array travels whole.
  VARIANT arr;
  VariantInit(&arr);
  arr.vt = VT_ARRAY | VT_BSTR;
  arr.parray = SafeArrayCreateVector(VT_BSTR, 1, 2);
  LONG i = 2;
  // With lower bound 1 and two elements the valid indices are 1 and 2; only index 2 is filled, so
  // index 1 stays unset.
  ASSERT_EQ(SafeArrayPutElement(arr.parray, &i, const_cast<wchar_t*>(L"second")), S_OK);
  ASSERT_EQ(VariantCopy(&b, &arr), S_OK);  // clears the text b held
  // Clearing the source before reading from b shows that the copy owns its own array and its own
  // strings.
  EXPECT_EQ(VariantClear(&arr), S_OK);
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(b.parray, &i, &got), S_OK);
  EXPECT_EQ(std::wstring(got), L"second");
  // The string handed back by SafeArrayGetElement belongs to the caller, who must free it.
  SysFreeString(got);
  i = 1;
  ASSERT_EQ(SafeArrayGetElement(b.parray, &i, &got), S_OK);
  EXPECT_EQ(got, nullptr) << "an element never set is no text";
  EXPECT_EQ(VariantClear(&b), S_OK);

  VARIANT odd;
  VariantInit(&odd);
  // VariantClear reports this type value as bad instead of clearing it.
  odd.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
}

TEST(SafeArray, BoundsTypesAndLocks) {
  // Lower bound -1 with three elements gives the indices -1, 0 and 1, which the bound queries
  // below confirm.
  SAFEARRAY* a = SafeArrayCreateVector(VT_I2, -1, 3);
  ASSERT_NE(a, nullptr);
  VARTYPE type = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(a, &type), S_OK);
  EXPECT_EQ(type, VT_I2);
  LONG lo = 0, hi = 0;
  EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, 1);
  // A vector has only dimension 1, so asking about dimension 2 is an index error.
  EXPECT_EQ(SafeArrayGetLBound(a, 2, &lo), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetElemsize(a), 2u);
  std::int16_t v = -7;
  LONG at = 1;
  EXPECT_EQ(SafeArrayPutElement(a, &at, &v), S_OK);
  at = 2;
  // Index 2 lies just above the upper bound 1, and -2 just below the lower bound -1.
  EXPECT_EQ(SafeArrayPutElement(a, &at, &v), DISP_E_BADINDEX);
  at = -2;
  EXPECT_EQ(SafeArrayGetElement(a, &at, &v), DISP_E_BADINDEX);
  at = 1;
  std::int16_t back = 0;
  EXPECT_EQ(SafeArrayGetElement(a, &at, &back), S_OK);
  EXPECT_EQ(back, -7);

  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(a, &data), S_OK);
  // The raw data is zero-based: index 1 lies at offset 1 - (-1) = 2.
  EXPECT_EQ(static_cast<std::int16_t*>(data)[2], -7);
  // AccessData holds a lock, so Destroy fails until UnaccessData releases that lock.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  // Once the single lock is released, a further unlock finds the lock count already at zero.
  EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);

  EXPECT_EQ(SafeArrayCreateVector(VT_UNKNOWN, 0, 1), nullptr) << "element types this runtime does not keep";
  // Each bound is {count 1, lower bound 0}; any array with two dimensions is refused for VT_I4.
  SAFEARRAYBOUND two[2] = {{1, 0}, {1, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 2, two), nullptr);
}

}  // namespace
