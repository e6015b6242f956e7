/*
 * Serves WMI in process. A Locator registered under CLSID_WbemLocator hands out Services, whose
 * ExecQuery parses WQL, builds a ClassView of the class's properties and rows, then filters and
 * projects the rows. The result goes back through a forward-only Enumerator that wraps each row in
 * a ClassObject. Row owns named VARIANT values together with their CIM types. One process-wide
 * ScriptState under a single mutex lets tests force results for each step, replace a class's rows
 * and read back call counts and query texts; ConnectServer, SetBlanket, ExecQuery and Next consult
 * it before doing their own work.
 */
#include "platform/sysinfo/Wbem.h"

#include <deque>
#include <map>
#include <mutex>

#include "platform/core/FoldCase.h"
#include "platform/core/Machine.h"
#include "platform/sysinfo/WmiClasses.h"
#include "platform/sysinfo/WqlQuery.h"

const CLSID CLSID_WbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID IID_IWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID IID_IWbemServices = {0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
const IID IID_IEnumWbemClassObject = {0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IWbemClassObject = {0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

namespace platform::wmi {

// ---- Rows ----------------------------------------------------------------------------------------

Row::Row(const Row& other) { *this = other; }

// The self check matters because the loop below clears the very properties that would be copied.
// Clearing before rebuilding releases any BSTR or SAFEARRAY the old values owned.
Row& Row::operator=(const Row& other) {
  if (this == &other) return *this;
  for (auto& p : properties_) VariantClear(&p.value);
  properties_.clear();
  for (const auto& p : other.properties_) Set(p.name, p.value, p.type);
  return *this;
}

// Each VARIANT may own a BSTR or an array, and the row releases them here.
Row::~Row() {
  for (auto& p : properties_) VariantClear(&p.value);
}

// Names are matched without regard to case, so a later Set updates the existing slot and a name is
// never stored twice. The slot keeps the spelling from the first Set.
Row& Row::Set(const std::wstring& name, const VARIANT& value, CIMTYPE type) {
  Property* slot = nullptr;
  for (auto& p : properties_)
    if (EqualNoCase(p.name, name)) slot = &p;
  if (!slot) {
    properties_.push_back(Property{name, type, {}});
    slot = &properties_.back();
    // A new slot is made a valid empty VARIANT before VariantCopy writes into it.
    VariantInit(&slot->value);
  }
  slot->type = type;
  VariantCopy(&slot->value, &value);
  return *this;
}

Row& Row::SetNull(const std::wstring& name, CIMTYPE type) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_NULL;
  return Set(name, v, type);
}

Row& Row::SetText(const std::wstring& name, const std::optional<std::wstring>& text) {
  if (!text) return SetNull(name, CIM_STRING);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  // The string is allocated with an explicit length, so embedded nulls are kept. Set copies it,
  // and the temporary is then cleared.
  v.bstrVal = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
  Set(name, v, CIM_STRING);
  VariantClear(&v);
  return *this;
}

Row& Row::SetUInt32(const std::wstring& name, std::optional<std::uint32_t> value, CIMTYPE type) {
  if (!value) return SetNull(name, type);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  // Values above 0x7FFFFFFF wrap around: 0x80000000 is stored as -2147483648.
  v.lVal = static_cast<LONG>(*value);
  return Set(name, v, type);
}

Row& Row::SetUInt64(const std::wstring& name, std::optional<std::uint64_t> value) {
  if (!value) return SetNull(name, CIM_UINT64);
  // SetText stores the decimal text (8589934592 for 8 GiB) typed CIM_STRING, and the loop then
  // retypes the slot as CIM_UINT64.
  SetText(name, std::to_wstring(*value));
  for (auto& p : properties_)
    if (EqualNoCase(p.name, name)) p.type = CIM_UINT64;
  return *this;
}

Row& Row::SetBool(const std::wstring& name, std::optional<bool> value) {
  if (!value) return SetNull(name, CIM_BOOLEAN);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  // -1 is VARIANT_TRUE.
  v.boolVal = *value ? -1 : 0;
  return Set(name, v, CIM_BOOLEAN);
}

Row& Row::SetUInt16Array(const std::wstring& name, const std::optional<std::vector<std::uint16_t>>& values) {
  if (!values) return SetNull(name, CIM_UINT16 | CIM_FLAG_ARRAY);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_I4;
  // Each 16-bit value is widened to a LONG element, and an empty vector gives an array of length
  // zero. Set copies v, so v's own array is freed by VariantClear.
  v.parray = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(values->size()));
  for (LONG i = 0; i < static_cast<LONG>(values->size()); ++i) {
    LONG element = (*values)[static_cast<std::size_t>(i)];
    SafeArrayPutElement(v.parray, &i, &element);
  }
  Set(name, v, CIM_UINT16 | CIM_FLAG_ARRAY);
  VariantClear(&v);
  return *this;
}

Row& Row::SetDateTime(const std::wstring& name, const std::optional<std::wstring>& cimText) {
  // A missing text also ends up typed CIM_DATETIME, because the loop retypes the NULL that SetText
  // stored as CIM_STRING.
  SetText(name, cimText);
  for (auto& p : properties_)
    if (EqualNoCase(p.name, name)) p.type = CIM_DATETIME;
  return *this;
}

const Row::Property* Row::Find(const std::wstring& name) const {
  for (const auto& p : properties_)
    if (EqualNoCase(p.name, name)) return &p;
  return nullptr;
}

// ---- Script --------------------------------------------------------------------------------------

namespace {

// The class names stored in rowClassNames keep the spelling given to ScriptRows, and that spelling
// is what objects report as __CLASS. queries holds every text ExecQuery received.
struct ScriptState {
  std::mutex lock;
  std::map<Step, std::deque<HRESULT>> results;
  std::map<Step, int> calls;
  std::map<std::wstring, std::vector<Row>> rows;  // by folded class name
  std::map<std::wstring, std::wstring> rowClassNames;
  std::vector<std::wstring> queries;
};

ScriptState& script() {
  // The object is built on first use, and C++ makes that initialisation thread-safe.
  static ScriptState state;
  return state;
}

// Counts the call and gives the scripted result for it (S_OK: go on as usual).
HRESULT scripted(Step step) {
  ScriptState& s = script();
  std::lock_guard guard(s.lock);
  // Every call is counted, including one that gets no scripted result. operator[] creates the
  // entries on demand.
  ++s.calls[step];
  auto& queue = s.results[step];
  if (queue.empty()) return S_OK;
  const HRESULT hr = queue.front();
  queue.pop_front();
  return hr;
}

struct ClassView {
  std::wstring name;
  std::vector<PropertySpec> properties;
  std::vector<Row> rows;
};

// A class with its rows: scripted rows in place of the machine's; nothing for an unknown class.
std::optional<ClassView> viewOf(const std::wstring& className) {
  const ClassSpec* spec = FindMachineClass(className);
  std::optional<std::vector<Row>> scriptedRows;
  std::wstring scriptedName;
  {
    ScriptState& s = script();
    std::lock_guard guard(s.lock);
    auto it = s.rows.find(FoldCase(className));
    if (it != s.rows.end()) {
      scriptedRows = it->second;
      scriptedName = s.rowClassNames[FoldCase(className)];
    }
  }
  if (!spec && !scriptedRows) return std::nullopt;
  ClassView view;
  if (spec) {
    view.name = spec->name;
    view.properties = spec->properties;
  } else {
    view.name = scriptedName;
  }
  // When both exist, the spec supplies the name and properties and scripted rows replace the
  // machine's; spec->rows() runs only when nothing is scripted. For a class known only from a
  // script, properties stays empty, so the loop below adds nothing.
  view.rows = scriptedRows ? std::move(*scriptedRows) : spec->rows();
  // Every property of the class is in every row; what a row does not tell is NULL. (A class
  // known only from scripted rows has the properties its rows name.)
  for (auto& row : view.rows)
    for (const auto& p : view.properties)
      if (!row.Find(p.name)) row.SetNull(p.name, p.type);
  return view;
}

// For a class known only from scripted rows, a name found in any single row counts as one of its
// properties.
bool classHasProperty(const ClassView& view, const std::wstring& name) {
  for (const auto& p : view.properties)
    if (EqualNoCase(p.name, name)) return true;
  for (const auto& row : view.rows)
    if (row.Find(name)) return true;
  return false;
}

// ---- Objects ---------------------------------------------------------------------------------------

class ClassObject final : public com::Object<com::Interface<IWbemClassObject, IID_IWbemClassObject>> {
 public:
  ClassObject(std::wstring className, Row row) : className_(std::move(className)), row_(std::move(row)) {}

  HRESULT Get(const OLECHAR* name, LONG flags, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
    if (!name || flags != 0) return WBEM_E_INVALID_PARAMETER;
    if (flavor) *flavor = 0;
    // __CLASS is answered before the row lookup, so a row property with that name cannot be read.
    if (EqualNoCase(name, L"__CLASS")) {
      if (value) {
        VariantInit(value);
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(className_.c_str());
      }
      if (type) *type = CIM_STRING;
      return WBEM_S_NO_ERROR;
    }
    const Row::Property* p = row_.Find(name);
    if (!p) return WBEM_E_NOT_FOUND;
    if (value) {
      VariantInit(value);
      const HRESULT hr = VariantCopy(value, &p->value);
      // A failed copy leaves value initialised but empty, and the code is passed on.
      if (FAILED(hr)) return hr;
    }
    if (type) *type = p->type;
    return WBEM_S_NO_ERROR;
  }

 private:
  std::wstring className_;
  Row row_;
};

class Enumerator final : public com::Object<com::Interface<IEnumWbemClassObject, IID_IEnumWbemClassObject>> {
 public:
  Enumerator(std::wstring className, std::vector<Row> rows)
      : className_(std::move(className)), rows_(std::move(rows)) {}

  HRESULT Reset() override { return WBEM_E_INVALID_OPERATION; }

  HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (!objects || !returned || (timeout < 0 && timeout != WBEM_INFINITE)) return WBEM_E_INVALID_PARAMETER;
    *returned = 0;
    // The script is consulted only after the arguments pass their check, so calls with bad
    // arguments are not counted.
    const HRESULT forced = scripted(Step::Next);
    if (FAILED(forced)) return forced;
    std::lock_guard guard(lock_);
    // Rows are moved out and handed over only once. With 3 rows and count 2, the first call gives
    // 2 and WBEM_S_NO_ERROR, the second gives 1 and WBEM_S_FALSE, and the third gives 0 and
    // WBEM_S_FALSE.
    while (*returned < count && next_ < rows_.size()) {
      objects[*returned] = new ClassObject(className_, std::move(rows_[next_++]));
      ++*returned;
    }
    return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  std::wstring className_;
  std::vector<Row> rows_;
  std::size_t next_ = 0;
  std::mutex lock_;
};

class Services final : public com::Object<com::Interface<IWbemServices, IID_IWbemServices>,
                                           com::Interface<IClientSecurity, IID_IClientSecurity>> {
 public:
  HRESULT SetBlanket(IUnknown* proxy, DWORD, DWORD, OLECHAR*, DWORD, DWORD, void*, DWORD) override {
    if (!proxy) return E_INVALIDARG;
    // With nothing scripted this returns S_OK.
    return scripted(Step::ProxyBlanket);
  }

  HRESULT ExecQuery(const BSTR language, const BSTR query, LONG, IWbemContext*,
                    IEnumWbemClassObject** enumerator) override {
    if (!enumerator) return WBEM_E_INVALID_PARAMETER;
    *enumerator = nullptr;
    {
      ScriptState& s = script();
      std::lock_guard guard(s.lock);
      // The text is recorded before the scripted failure and the argument checks, so Queries()
      // also lists rejected queries; a null query is recorded as empty text.
      s.queries.push_back(query ? std::wstring(query, SysStringLen(query)) : std::wstring());
    }
    const HRESULT forced = scripted(Step::ExecQuery);
    if (FAILED(forced)) return forced;
    if (!language || !query) return WBEM_E_INVALID_PARAMETER;
    // FoldCase makes any casing of "wql" match.
    if (FoldCase(std::wstring(language)) != L"WQL") return WBEM_E_INVALID_QUERY_TYPE;
    auto parsed = ParseWql(std::wstring(query, SysStringLen(query)));
    if (!parsed) return WBEM_E_INVALID_QUERY;
    auto view = viewOf(parsed->className);
    if (!view) return WBEM_E_INVALID_CLASS;
    // Names from both the select list and the WHERE clause are checked before any row is
    // evaluated, so an unknown name fails even for a class with no rows.
    std::vector<std::wstring> named = parsed->properties;
    if (parsed->where) ConditionProperties(*parsed->where, named);
    for (const auto& name : named)
      if (!classHasProperty(*view, name)) return WBEM_E_INVALID_QUERY;

    std::vector<Row> result;
    for (const auto& row : view->rows) {
      if (parsed->where && !Evaluate(*parsed->where, row)) continue;
      if (parsed->allProperties) {
        result.push_back(row);
        continue;
      }
      // A projected row keeps the class's spelling of each name. A name missing from a particular
      // row, which can happen with scripted-only classes, is left out of it.
      Row selected;
      for (const auto& name : parsed->properties)
        if (const Row::Property* p = row.Find(name)) selected.Set(p->name, p->value, p->type);
      result.push_back(std::move(selected));
    }
    *enumerator = new Enumerator(view->name, std::move(result));
    return WBEM_S_NO_ERROR;
  }

 private:
  ~Services() override = default;
};

bool isCimv2(const std::wstring& resource) {
  std::wstring name = FoldCase(resource);
  for (auto& c : name)
    if (c == L'/') c = L'\\';
  return name == L"ROOT\\CIMV2" || name == L"\\\\.\\ROOT\\CIMV2" || name == L"\\\\LOCALHOST\\ROOT\\CIMV2";
}

class Locator final : public com::Object<com::Interface<IWbemLocator, IID_IWbemLocator>> {
 public:
  HRESULT ConnectServer(const BSTR resource, const BSTR, const BSTR, const BSTR, LONG, const BSTR, IWbemContext*,
                        IWbemServices** services) override {
    if (!services) return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    const HRESULT forced = scripted(Step::ConnectServer);
    if (FAILED(forced)) return forced;
    // The [wmi] Service setting is read on each connection, after the scripted result; it defaults
    // to on.
    if (!Machine::GetBool(L"wmi", L"Service", true)) return WBEM_SERVICE_DISABLED;
    if (!resource || !isCimv2(resource)) return WBEM_E_INVALID_NAMESPACE;
    *services = new Services();
    return WBEM_S_NO_ERROR;
  }
};

// Offered as soon as anything refers to CLSID_WbemLocator.
const bool gRegistered = [] {
  // This runs during the dynamic initialisation of this file's statics, and each request makes a
  // new Locator.
  com::RegisterClassObject(CLSID_WbemLocator, [] { return static_cast<IUnknown*>(new Locator()); });
  return true;
}();

}  // namespace

std::optional<std::vector<Row>> ClassRows(const std::wstring& className) {
  // Going through viewOf means scripted rows and the NULL filling apply here as well.
  auto view = viewOf(className);
  if (!view) return std::nullopt;
  return std::move(view->rows);
}

std::optional<std::vector<std::wstring>> ClassProperties(const std::wstring& className) {
  // Only machine classes are looked up, so a class known only from scripted rows gives nothing
  // here even though ClassRows knows it.
  const ClassSpec* spec = FindMachineClass(className);
  if (!spec) return std::nullopt;
  std::vector<std::wstring> names;
  for (const auto& p : spec->properties) names.emplace_back(p.name);
  return names;
}

void ScriptResults(Step step, std::vector<HRESULT> results) {
  ScriptState& s = script();
  std::lock_guard guard(s.lock);
  auto& queue = s.results[step];
  // Entries still queued for the step are replaced, and the call counts are left as they were.
  queue.assign(results.begin(), results.end());
}

void ScriptRows(const std::wstring& className, std::vector<Row> rows) {
  ScriptState& s = script();
  std::lock_guard guard(s.lock);
  // Scripting the same class again replaces both its rows and the spelling that was kept.
  s.rows[FoldCase(className)] = std::move(rows);
  s.rowClassNames[FoldCase(className)] = className;
}

int Calls(Step step) {
  ScriptState& s = script();
  std::lock_guard guard(s.lock);
  // A step never called reads 0.
  return s.calls[step];
}

std::vector<std::wstring> Queries() {
  ScriptState& s = script();
  std::lock_guard guard(s.lock);
  return s.queries;
}

void ClearScript() {
  ScriptState& s = script();
  std::lock_guard guard(s.lock);
  s.results.clear();
  s.calls.clear();
  s.rows.clear();
  s.rowClassNames.clear();
  s.queries.clear();
}

}  // namespace platform::wmi
