#pragma once
// The toolkit's application object: one per process, made on the UI thread before any window.
// It owns the render factory, the class factory (windows and skins by XML name), the resource
// providers, the UI definition with its pools, the named-id table, the translator and the
// tooltip factory.
//
// Resources are named "TYPE:NAME" (both compared without regard to case). Lookups go through
// the program's providers, the last added first, then the system provider (the toolkit's own
// skins, menus and message box).
#include <pugixml.hpp>

#include <optional>
#include <string>
#include <vector>

#include "platform/window/WindowTypes.h"
#include "toolkit/core/SObjectFactory.h"
#include "toolkit/core/STranslator.h"
#include "toolkit/render/IRender.h"
#include "toolkit/res/SFontPool.h"
#include "toolkit/res/SResProvider.h"
#include "toolkit/res/SSkinPool.h"
#include "toolkit/res/SStylePool.h"
#include "toolkit/res/SUiDef.h"
#include "toolkit/window/SMessageLoop.h"

namespace SOUI {

struct IToolTip;  // a host window's tooltip (defined with the host windows)

struct IToolTipFactory : IObjRef {
  virtual IToolTip* CreateToolTip(HWND host) = 0;
  virtual void DestroyToolTip(IToolTip* tip) = 0;
};

// One row of the named-id table: a control name and its numeric id.
struct SNamedID {
  const wchar_t* name;
  int id;
};

class SApplication {
 public:
  // The render factory draws everything; hostClassName is the window class of host windows.
  explicit SApplication(IRenderFactory* renderFactory, const std::wstring& hostClassName = L"SOUIHOST");
  ~SApplication();
  SApplication(const SApplication&) = delete;
  SApplication& operator=(const SApplication&) = delete;

  static SApplication* getSingletonPtr();
  static SApplication& getSingleton();

  IRenderFactory* GetRenderFactory() const { return renderFactory_; }
  const std::wstring& GetHostClassName() const { return hostClassName_; }

  // ---- Class factory ----
  SObjectFactoryMgr& GetFactoryMgr() { return factories_; }
  template <class T>
  bool RegisterWindowClass() {
    return factories_.RegisterClass<T>();
  }
  template <class T>
  bool RegisterSkinClass() {
    return factories_.RegisterClass<T>();
  }
  // New objects (one reference, the caller's) by XML name; null for an unknown class.
  SObject* CreateObject(const std::wstring& name, int type) const { return factories_.CreateObject(name, type); }
  ISkinObj* CreateSkinByName(const std::wstring& name) const;

  // ---- Resources ----
  // The system resources: the provider stays the last one asked, and its "XML:SYS_XML_SKIN"
  // (when present) fills the system skin pool. Returns the number of system skins.
  int LoadSystemNamedResource(IResProvider* provider);
  // Adds a program resource provider and, when `uidef` is not empty, loads that UI definition
  // from it and makes it current.
  void AddResProvider(IResProvider* provider, const std::wstring& uidef = L"uidef:xml_init");
  bool RemoveResProvider(IResProvider* provider);
  IResProvider* GetMatchResProvider(const std::wstring& type, const std::wstring& name) const;
  std::optional<std::string> LoadRawBuffer(const std::wstring& type, const std::wstring& name) const;
  // Loads the XML resource; false (logged) when it is missing or malformed.
  bool LoadXmlDocument(pugi::xml_document& doc, const std::wstring& type, const std::wstring& name) const;
  bool LoadXmlDocument(pugi::xml_document& doc, const std::wstring& resId) const;
  // Images by "TYPE:NAME"; a name without a type is looked up as IMG, PNG, PNGGLOBAL, then
  // PNGSYSTEM. Null (logged) when missing or not decodable.
  SAutoRefPtr<IBitmap> LoadImage(const std::wstring& resId) const;
  SAutoRefPtr<IBitmap> LoadImage(const std::wstring& type, const std::wstring& name) const;
  // The icon resource NAME (type "ICON") scaled to cx x cy; null when missing.
  SAutoRefPtr<IBitmap> LoadIcon(const std::wstring& name, int cx, int cy) const;

  // ---- UI definition and pools ----
  SUiDef& GetUiDef() { return uiDef_; }
  SSkinPoolMgr& GetSkinPoolMgr() { return skinPools_; }
  SStylePoolMgr& GetStylePoolMgr() { return stylePools_; }
  SFontPool& GetFontPool() { return fontPool_; }
  ISkinObj* GetSkin(const std::wstring& name, int scale) { return skinPools_.GetSkin(name, scale); }
  IFont* GetFont(const std::wstring& desc, int scale) { return fontPool_.GetFont(desc, scale); }

  // ---- Named ids ----
  // Takes a copy of the table. `sorted`: the rows are in ascending code-unit order of name.
  void InitXmlNamedID(const SNamedID* rows, int count, bool sorted);
  // The id of a name (0 when it has none) and the name of an id (empty when none).
  int Name2ID(const std::wstring& name) const;
  std::wstring ID2Name(int id) const;

  // ---- The main message loop ----
  // The loop of the UI thread (the thread that made the application).
  SMessageLoop* GetMsgLoop() { return &msgLoop_; }
  // Runs the main loop until WM_QUIT (or Quit on it); returns the exit code. When mainWnd is
  // given, its destruction ends the loop as well.
  int Run(HWND mainWnd = nullptr);

  // ---- Translator and tooltips ----
  void SetTranslator(ITranslatorMgr* tr) { translator_ = tr; }
  ITranslatorMgr* GetTranslator() const { return translator_; }
  std::wstring tr(const std::wstring& source, const std::wstring& context) const;
  void SetToolTipFactory(IToolTipFactory* f) { tooltipFactory_ = f; }
  IToolTipFactory* GetToolTipFactory() const { return tooltipFactory_; }

 private:
  SAutoRefPtr<IRenderFactory> renderFactory_;
  std::wstring hostClassName_;
  SObjectFactoryMgr factories_;
  std::vector<SAutoRefPtr<IResProvider>> providers_;
  SAutoRefPtr<IResProvider> systemProvider_;
  SUiDef uiDef_;
  SSkinPoolMgr skinPools_;
  SStylePoolMgr stylePools_;
  SFontPool fontPool_;
  std::vector<std::pair<std::wstring, int>> namedIds_;
  bool namedIdsSorted_ = false;
  SAutoRefPtr<ITranslatorMgr> translator_;
  IToolTipFactory* tooltipFactory_ = nullptr;  // not owned
  SMessageLoop msgLoop_;
};

}  // namespace SOUI
