/*
 * Tests CWmiClient against a scripted WMI service. wmi::ScriptRows and wmi::ScriptResults set up
 * the rows and failures, and wmi::Queries and wmi::Calls report what reached the service. The
 * fixture gives each test its own wmi::ScopedScript and TempMachine. The tests cover the typed
 * getters of CWmiResultIterator, the doubling of backslashes in queries, COM initialisation across
 * Connect and Release, and how a failed query or a failed row fetch affects the walk over the
 * rows.
 */
#include "RUV/WmiClient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Com.h"
#include "platform/core/Variant.h"
#include "tests/fixtures/TempMachine.h"

using namespace platform;
using sandpiper::test::TempMachine;

namespace {

// Returns a variant set up by VariantInit with only its type tag changed; callers fill the union
// member that matches the type.
VARIANT make(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}

// Sets an array property of the given element type from the values, starting at `lower`.
void setArray(wmi::Row& row, const std::wstring& name, VARTYPE type, const std::vector<long long>& values,
              LONG lower = 0) {
  // The type combines VT_ARRAY with the element type, and the vector's lower bound is `lower`, so
  // indexes run from lower to lower + size - 1; ArrLower passes 1 so that a read cannot assume a
  // zero-based array.
  VARIANT v = make(static_cast<VARTYPE>(VT_ARRAY | type));
  v.parray = SafeArrayCreateVector(type, lower, static_cast<ULONG>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    LONG index = lower + static_cast<LONG>(i);
    // 16-bit element types are written through a 16-bit temporary, so each element takes two
    // bytes; 0xFFFF truncates to -1 as an int16.
    if (type == VT_I2 || type == VT_UI2) {
      std::int16_t e = static_cast<std::int16_t>(values[i]);
      SafeArrayPutElement(v.parray, &index, &e);
    } else if (type == VT_BSTR) {
      SafeArrayPutElement(v.parray, &index, const_cast<wchar_t*>(L"x"));
    } else {
      // Every other element type is written as 32 bits, so 0xFFFFFFFF is stored as the bit pattern
      // of -1.
      std::int32_t e = static_cast<std::int32_t>(values[i]);
      SafeArrayPutElement(v.parray, &index, &e);
    }
  }
  // Every array is declared CIM_SINT32 | CIM_FLAG_ARRAY, whatever its element type.
  row.Set(name, v, CIM_SINT32 | CIM_FLAG_ARRAY);
  VariantClear(&v);
}

class WmiClientTest : public ::testing::Test {
 protected:
  wmi::ScopedScript script_;
  TempMachine machine_;
};

// Each typed read accepts exactly its forms of a variant.
TEST_F(WmiClientTest, VariantReadTable) {
  // One row holds a property for each variant form; the case table below says which of the four
  // getters accepts each one, and what it yields.
  wmi::Row row;
  VARIANT v = make(VT_BSTR);
  v.bstrVal = SysAllocString(L"abc");
  row.Set(L"Text", v, CIM_STRING);
  VariantClear(&v);
  row.Set(L"NullText", make(VT_BSTR), CIM_STRING);  // a VT_BSTR without text
  row.Set(L"Null", make(VT_NULL), CIM_STRING);
  row.Set(L"Empty", make(VT_EMPTY), CIM_STRING);
  v = make(VT_I4);
  // Read as unsigned 32 bits, -1048576 is 4294967296 - 1048576 = 4293918720, which is the
  // 0xFFF00000 the I4 case expects.
  v.lVal = -1048576;  // 0xFFF00000
  row.Set(L"I4", v, CIM_UINT32);
  v = make(VT_UI4);
  v.ulVal = 7;
  row.Set(L"UI4", v, CIM_UINT32);
  v = make(VT_INT);
  v.intVal = 5;
  row.Set(L"Int", v, CIM_SINT32);
  v = make(VT_UINT);
  v.uintVal = 6;
  row.Set(L"UInt", v, CIM_UINT32);
  v = make(VT_I2);
  v.iVal = -2;
  row.Set(L"I2", v, CIM_SINT16);
  v = make(VT_UI2);
  v.uiVal = 65535;
  row.Set(L"UI2", v, CIM_UINT16);
  v = make(VT_UI8);
  v.ullVal = 1ull << 40;
  row.Set(L"UI8", v, CIM_UINT64);
  v = make(VT_I8);
  v.llVal = 5;
  row.Set(L"I8", v, CIM_SINT64);
  v = make(VT_UI1);
  v.bVal = 3;
  row.Set(L"UI1", v, CIM_UINT8);
  v = make(VT_BOOL);
  // -1 is VARIANT_TRUE; no getter accepts VT_BOOL, so every read of Bool expects failure, as for
  // I8 and UI1.
  v.boolVal = -1;
  row.Set(L"Bool", v, CIM_BOOLEAN);
  setArray(row, L"ArrI4", VT_I4, {3, 10});
  setArray(row, L"ArrUI4", VT_UI4, {0xFFFFFFFFll});
  setArray(row, L"ArrI2", VT_I2, {-1, 5});
  setArray(row, L"ArrUI2", VT_UI2, {0xFFFF});
  // A lower bound of 1 holds the elements at indexes 1 and 2, and they must still come back as {7,
  // 8}.
  setArray(row, L"ArrLower", VT_I4, {7, 8}, 1);
  setArray(row, L"ArrEmpty", VT_I4, {});
  setArray(row, L"ArrBstr", VT_BSTR, {0});
  wmi::ScriptRows(L"Sandpiper_Values", {row});

  CWmiClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.ExecQuery(L"SELECT * FROM Sandpiper_Values"));
  CWmiResultIterator it = client.Begin();
  ASSERT_NE(it, client.End());

  // An empty optional means the getter must return false and leave its output alone; a filled one
  // is the output it must produce.
  struct Case {
    const wchar_t* name;
    std::optional<std::wstring> text;
    std::optional<std::uint32_t> u32;
    std::optional<std::uint64_t> u64;
    std::optional<std::vector<std::int32_t>> array;
  };
  using V = std::vector<std::int32_t>;
  // I2 holds -2, which GetUInt32 returns as 0xFFFE = 65534; ArrUI4 and ArrUI2 hold all-ones
  // elements that come back as -1; GetIntArray rejects the BSTR array and every scalar.
  const Case cases[] = {
      {L"Text", L"abc", {}, {}, {}},
      {L"NullText", {}, {}, {}, {}},
      {L"Null", {}, {}, {}, {}},
      {L"Empty", {}, {}, {}, {}},
      {L"I4", {}, 0xFFF00000u, {}, {}},
      {L"UI4", {}, 7u, {}, {}},
      {L"Int", {}, 5u, {}, {}},
      {L"UInt", {}, 6u, {}, {}},
      {L"I2", {}, 0xFFFEu, {}, {}},  // zero-extended
      {L"UI2", {}, 65535u, {}, {}},
      {L"UI8", {}, {}, 1ull << 40, {}},
      {L"I8", {}, {}, {}, {}},
      {L"UI1", {}, {}, {}, {}},
      {L"Bool", {}, {}, {}, {}},
      {L"ArrI4", {}, {}, {}, V{3, 10}},
      {L"ArrUI4", {}, {}, {}, V{-1}},
      {L"ArrI2", {}, {}, {}, V{-1, 5}},
      {L"ArrUI2", {}, {}, {}, V{-1}},  // 16-bit elements are sign-extended
      {L"ArrLower", {}, {}, {}, V{7, 8}},
      {L"ArrEmpty", {}, {}, {}, V{}},
      {L"ArrBstr", {}, {}, {}, {}},
      {L"Missing", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
    // Each output starts at a sentinel, so a rejected read can be told apart from one that wrote a
    // value.
    std::wstring text = L"unchanged";
    std::uint32_t u32 = 42;
    std::uint64_t u64 = 42;
    std::vector<std::int32_t> array{99, 98};
    EXPECT_EQ(it.GetString(c.name, text), c.text.has_value());
    EXPECT_EQ(text, c.text.value_or(L"unchanged"));
    EXPECT_EQ(it.GetUInt32(c.name, u32), c.u32.has_value());
    EXPECT_EQ(u32, c.u32.value_or(42));
    EXPECT_EQ(it.GetUInt64(c.name, u64), c.u64.has_value());
    EXPECT_EQ(u64, c.u64.value_or(42));
    EXPECT_EQ(it.GetIntArray(c.name, array), c.array.has_value());
    EXPECT_EQ(array, c.array.value_or(V{99, 98})) << "the list is emptied only for an accepted array";
  }
  // The row source held one row, so a single MoveNext reaches End, and after that the getters
  // fail.
  it.MoveNext();
  EXPECT_EQ(it, client.End());
  std::wstring text;
  EXPECT_FALSE(it.GetString(L"Text", text)) << "no row at the end";
}

TEST_F(WmiClientTest, BackslashesAreDoubledOnTheWay) {
  // Each backslash becomes two: one backslash before % gives two, three backslashes in the second
  // input give six, and text without backslashes comes back unchanged.
  EXPECT_EQ(CWmiClient::EscapeBackslashes(L"PCI\\%"), L"PCI\\\\%");
  EXPECT_EQ(CWmiClient::EscapeBackslashes(L"a\\\\b\\"), L"a\\\\\\\\b\\\\");
  EXPECT_EQ(CWmiClient::EscapeBackslashes(L"SELECT * FROM Win32_BIOS"), L"SELECT * FROM Win32_BIOS");

  CWmiClient client;
  ASSERT_TRUE(client.Connect());
  // The pattern as stored in the program: one backslash before the wildcard.
  EXPECT_TRUE(client.ExecQuery(L"SELECT Name FROM Win32_VideoController where PNPDeviceID like 'PCI\\%'"));
  EXPECT_TRUE(client.ExecQuery(L"SELECT Caption FROM Win32_OperatingSystem"));
  // Queries() records the text as the service received it, so the first query shows the doubled
  // backslash that ExecQuery added before sending.
  EXPECT_EQ(wmi::Queries(), (std::vector<std::wstring>{
                                L"SELECT Name FROM Win32_VideoController where PNPDeviceID like 'PCI\\\\%'",
                                L"SELECT Caption FROM Win32_OperatingSystem"}));
}

TEST_F(WmiClientTest, ConnectsOnceAndKeepsComBalanced) {
  {
    CWmiClient client;
    EXPECT_FALSE(client.IsConnected());
    ASSERT_TRUE(client.Connect());
    EXPECT_TRUE(com::IsInitialized());
    // A second Connect on a connected client returns true without another ConnectServer call.
    EXPECT_TRUE(client.Connect());
    EXPECT_EQ(wmi::Calls(wmi::Step::ConnectServer), 1) << "a connected client asks nothing again";
    // Release gives COM back; the second Release and then the destructor must not call
    // CoUninitialize again.
    client.Release();
    EXPECT_FALSE(com::IsInitialized());
    client.Release();
  }
  EXPECT_FALSE(com::IsInitialized()) << "the destructor does not uninitialise twice";

  // Every step of the connection can fail; the client is then unconnected and COM balanced.
  for (wmi::Step step : {wmi::Step::ConnectServer, wmi::Step::ProxyBlanket}) {
    // Each pass scripts one failing call of that step, so the retry at the end of the pass
    // succeeds; the failed Connect must already have undone its COM initialisation.
    wmi::ScriptResults(step, {WBEM_E_ACCESS_DENIED});
    CWmiClient client;
    EXPECT_FALSE(client.Connect());
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(com::IsInitialized());
    EXPECT_FALSE(client.ExecQuery(L"SELECT * FROM Win32_BIOS"));
    EXPECT_TRUE(client.Connect()) << "a failed connection may be tried again";
  }

  // A thread in the single-threaded apartment: the client goes on and leaves COM to it.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  {
    CWmiClient client;
    EXPECT_TRUE(client.Connect());
  }
  EXPECT_TRUE(com::IsInitialized());
  CoUninitialize();
  EXPECT_FALSE(com::IsInitialized());
}

TEST_F(WmiClientTest, AFailedQueryKeepsTheLastRows) {
  wmi::Row a, b;
  a.SetText(L"Name", std::wstring(L"first"));
  b.SetText(L"Name", std::wstring(L"second"));
  wmi::ScriptRows(L"Sandpiper_Names", {a, b});
  CWmiClient client;
  // Before any query has run, Begin equals End.
  EXPECT_EQ(client.Begin(), client.End()) << "no query yet";
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.ExecQuery(L"SELECT Name FROM Sandpiper_Names"));
  // The unknown class fails this query and the scripted WBEM_E_FAILED fails the next; neither
  // replaces the rows of the first query.
  EXPECT_FALSE(client.ExecQuery(L"SELECT Name FROM Sandpiper_Nothing"));
  wmi::ScriptResults(wmi::Step::ExecQuery, {WBEM_E_FAILED});
  EXPECT_FALSE(client.ExecQuery(L"SELECT Name FROM Sandpiper_Names"));

  std::vector<std::wstring> names;
  for (CWmiResultIterator it = client.Begin(); it != client.End(); it.MoveNext()) {
    std::wstring name;
    EXPECT_TRUE(it.GetString(L"Name", name));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::wstring>{L"first", L"second"}));
  // The enumerator only moves forward: after one full walk, Begin already equals End.
  EXPECT_EQ(client.Begin(), client.End()) << "the rows are walked once";

  // A row that cannot be fetched ends the walk.
  ASSERT_TRUE(client.ExecQuery(L"SELECT Name FROM Sandpiper_Names"));
  CWmiResultIterator it = client.Begin();
  ASSERT_NE(it, client.End());
  // A failing fetch of the next row moves the iterator to End instead of leaving it on the old
  // row.
  wmi::ScriptResults(wmi::Step::Next, {WBEM_E_FAILED});
  it.MoveNext();
  EXPECT_EQ(it, client.End());
}

}  // namespace
