/*
 * Keeps one process-wide application object that finds resources and turns them into parsed XML,
 * bitmaps and icons. The constructor claims the current-application slot with an atomic
 * compare-exchange, pushes the ui-def's skin pool and runs its registration steps. Lookups ask the
 * added providers newest first and then the system provider. The raw bytes they return feed both
 * XML parsing and bitmap decoding, and icons are decoded images scaled to size. A name-to-id table
 * is kept sorted by name so that lookups by name can use binary search.
 */
#include "toolkit/SApplication.h"

#include <algorithm>
#include <atomic>

#include "Share/Log.h"
#include "platform/window/Window.h"
#include "toolkit/controls/ItemControls.h"
#include "toolkit/controls/SimpleControls.h"
#include "toolkit/window/SWindow.h"

namespace SOUI {

namespace {
// Atomic so that compare-exchange alone decides which application object is current.
std::atomic<SApplication*> g_app{nullptr};
}

SApplication::SApplication(IRenderFactory* renderFactory, const std::wstring& hostClassName)
    : renderFactory_(renderFactory), hostClassName_(hostClassName), translator_(MakeRef<STranslatorMgr>()) {
  SApplication* expected = nullptr;
  // Only an object made while no application is current takes the slot; a later one logs and is
  // never returned by getSingletonPtr.
  if (!g_app.compare_exchange_strong(expected, this)) {
    LOG_ERROR(L"SApplication::SApplication,a second application object,the first stays current");
  }
  skinPools_.PushSkinPool(uiDef_.GetUiDef()->GetSkinPool());
  RegisterBuiltinSkins();
  RegisterBuiltinWindows();
  RegisterItemControls();
  RegisterSimpleControls();
}

int SApplication::Run(HWND mainWnd) {
  // An idle check that ends the loop once the main window is gone.
  struct MainGone : IIdleHandler {
    HWND wnd;
    SMessageLoop* loop;
    BOOL OnIdle() override {
      if (wnd && !platform::IsWindow(wnd)) loop->Quit(0);
      return FALSE;
    }
  } gone;
  gone.wnd = mainWnd;
  gone.loop = &msgLoop_;
  // With a null main window no idle check is added, so the loop ends only when something else
  // quits it.
  if (mainWnd) msgLoop_.AddIdleHandler(&gone);
  int code = msgLoop_.Run();
  // The handler lives in this stack frame, so it is removed before Run returns.
  if (mainWnd) msgLoop_.RemoveIdleHandler(&gone);
  return code;
}

SApplication::~SApplication() {
  // Pools hold skins and fonts made by this application's factories: drop them first.
  skinPools_.Clear();
  stylePools_.Clear();
  fontPool_.Clear();
  uiDef_.SetUiDef(MakeRef<SUiDefInfo>());
  providers_.clear();
  systemProvider_ = nullptr;
  if (renderFactory_) renderFactory_->SetDefaultFont(nullptr);
  // Clears the slot only if it still holds this object, so destroying an object that never became
  // current leaves the current one in place.
  SApplication* self = this;
  g_app.compare_exchange_strong(self, nullptr);
}

SApplication* SApplication::getSingletonPtr() { return g_app.load(); }
// Dereferences without a check: call it only while an application is current.
SApplication& SApplication::getSingleton() { return *g_app.load(); }

ISkinObj* SApplication::CreateSkinByName(const std::wstring& name) const {
  SObject* obj = factories_.CreateObject(name, Skin);
  return static_cast<ISkinObj*>(obj);
}

int SApplication::LoadSystemNamedResource(IResProvider* provider) {
  systemProvider_ = provider;
  // The provider is stored before the null check, so a null argument also drops an earlier system
  // provider and returns 0.
  if (!provider) return 0;
  pugi::xml_document doc;
  if (!LoadXmlDocument(doc, L"XML", L"SYS_XML_SKIN")) return 0;
  pugi::xml_node skins = doc.document_element();
  // Accepts a root element named skin, or otherwise looks for a skin child of the root.
  if (std::string_view(skins.name()) != "skin") skins = skins.child("skin");
  return skinPools_.GetSystemSkinPool()->LoadSkins(skins);
}

void SApplication::AddResProvider(IResProvider* provider, const std::wstring& uidef) {
  if (!provider) return;
  providers_.emplace_back(provider);
  if (uidef.empty()) return;
  SAutoRefPtr<SUiDefInfo> info = MakeRef<SUiDefInfo>();
  // Current while it loads, so that its skins and styles can name its own colours.
  uiDef_.SetUiDef(info);
  // On failure the new info stays the current ui-def and the default font is left unchanged.
  if (!info->Init(provider, uidef)) return;
  if (info->HasDefFont()) {
    fontPool_.SetDefaultDesc(info->GetDefFont());
    // The default font is made at scale 100.
    renderFactory_->SetDefaultFont(fontPool_.GetFont(info->GetDefFont(), 100));
  }
}

bool SApplication::RemoveResProvider(IResProvider* provider) {
  auto it = std::find_if(providers_.begin(), providers_.end(), [&](const auto& p) { return p.get() == provider; });
  if (it == providers_.end()) return false;
  providers_.erase(it);
  return true;
}

IResProvider* SApplication::GetMatchResProvider(const std::wstring& type, const std::wstring& name) const {
  // Later providers are asked first, so they override earlier ones for the same type and name; the
  // system provider is asked last.
  for (auto it = providers_.rbegin(); it != providers_.rend(); ++it) {
    if ((*it)->HasResource(type, name)) return *it;
  }
  if (systemProvider_ && systemProvider_->HasResource(type, name)) return systemProvider_;
  return nullptr;
}

std::optional<std::string> SApplication::LoadRawBuffer(const std::wstring& type, const std::wstring& name) const {
  IResProvider* p = GetMatchResProvider(type, name);
  if (!p) return std::nullopt;
  return p->GetRawBuffer(type, name);
}

bool SApplication::LoadXmlDocument(pugi::xml_document& doc, const std::wstring& type, const std::wstring& name) const {
  std::optional<std::string> bytes = LoadRawBuffer(type, name);
  if (!bytes) {
    LOG_ERROR(L"SApplication::LoadXmlDocument,no resource {}:{}", type, name);
    return false;
  }
  pugi::xml_parse_result r = doc.load_buffer(bytes->data(), bytes->size());
  if (!r) {
    LOG_ERROR(L"SApplication::LoadXmlDocument,{}:{} is not well-formed XML,{} at byte {}", type, name,
              Utf8ToWide(r.description()), static_cast<long long>(r.offset));
    // Reset so that a caller never sees a partly parsed document.
    doc.reset();
    return false;
  }
  return true;
}

bool SApplication::LoadXmlDocument(pugi::xml_document& doc, const std::wstring& resId) const {
  // "UIDEFGLOBAL:global_theme_style" splits into type UIDEFGLOBAL and name global_theme_style.
  auto id = SplitResId(resId);
  if (!id) {
    LOG_ERROR(L"SApplication::LoadXmlDocument,\"{}\" is not TYPE:NAME", resId);
    return false;
  }
  return LoadXmlDocument(doc, id->first, id->second);
}

SAutoRefPtr<IBitmap> SApplication::LoadImage(const std::wstring& type, const std::wstring& name) const {
  std::optional<std::string> bytes = LoadRawBuffer(type, name);
  if (!bytes) {
    LOG_ERROR(L"SApplication::LoadImage,no image {}:{}", type, name);
    return nullptr;
  }
  SAutoRefPtr<IBitmap> bmp = renderFactory_->CreateBitmap();
  if (!bmp->LoadFromMemory(bytes->data(), bytes->size())) {
    LOG_ERROR(L"SApplication::LoadImage,{}:{} does not decode", type, name);
    return nullptr;
  }
  return bmp;
}

SAutoRefPtr<IBitmap> SApplication::LoadImage(const std::wstring& resId) const {
  if (auto id = SplitResId(resId)) return LoadImage(id->first, id->second);
  // A bare name is tried as IMG, PNG, PNGGLOBAL and then PNGSYSTEM; the first type any provider
  // has wins.
  for (const wchar_t* type : {L"IMG", L"PNG", L"PNGGLOBAL", L"PNGSYSTEM"}) {
    if (GetMatchResProvider(type, resId)) return LoadImage(type, resId);
  }
  LOG_ERROR(L"SApplication::LoadImage,no image named \"{}\"", resId);
  return nullptr;
}

SAutoRefPtr<IBitmap> SApplication::LoadIcon(const std::wstring& name, int cx, int cy) const {
  // Either side outside 1..1024 is refused, so 0x16 or 2048x2048 returns null.
  if (cx <= 0 || cy <= 0 || cx > 1024 || cy > 1024) {
    LOG_ERROR(L"SApplication::LoadIcon,bad icon size {}x{} for {}", cx, cy, name);
    return nullptr;
  }
  SAutoRefPtr<IBitmap> src = LoadImage(L"ICON", name);
  if (!src) return nullptr;
  // An image already at the asked size is returned as it is; any other size gets a scaled copy.
  if (src->Width() == cx && src->Height() == cy) return src;
  return src->Scale(cx, cy, FilterLevel::High);
}

void SApplication::InitXmlNamedID(const SNamedID* rows, int count, bool sorted) {
  namedIds_.clear();
  // Rows with a null name are skipped; a null table or a count of 0 or less leaves the table
  // empty.
  for (int i = 0; rows && i < count; ++i) {
    if (rows[i].name) namedIds_.emplace_back(rows[i].name, rows[i].id);
  }
  // The table is searched by name; a table that says it is sorted is checked, not trusted.
  bool inOrder = std::is_sorted(namedIds_.begin(), namedIds_.end(),
                                [](const auto& a, const auto& b) { return a.first < b.first; });
  // The flag only decides whether a warning is logged, since the order is checked either way. The
  // stable sort keeps duplicate names in their given order, so Name2ID finds the first of them.
  if (sorted && !inOrder) LOG_WARN(L"SApplication::InitXmlNamedID,the table is not in order,sorting it");
  if (!inOrder) {
    std::stable_sort(namedIds_.begin(), namedIds_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  namedIdsSorted_ = true;
}

int SApplication::Name2ID(const std::wstring& name) const {
  auto it = std::lower_bound(namedIds_.begin(), namedIds_.end(), name,
                             [](const auto& row, const std::wstring& n) { return row.first < n; });
  // An unknown name gives 0, which reads the same as a name mapped to id 0.
  return it != namedIds_.end() && it->first == name ? it->second : 0;
}

std::wstring SApplication::ID2Name(int id) const {
  // Linear scan that returns the first match in name order, or an empty string.
  for (const auto& row : namedIds_) {
    if (row.second == id) return row.first;
  }
  return {};
}

std::wstring SApplication::tr(const std::wstring& source, const std::wstring& context) const {
  // With no translator the source text comes back unchanged.
  return translator_ ? translator_->tr(source, context) : source;
}

}  // namespace SOUI
