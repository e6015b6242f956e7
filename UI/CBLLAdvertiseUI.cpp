/*
 * Loads the advertising module and connects one advert web view to the manager it exports.
 * CBLLAdvertiseMgrLoader resolves the exports once, when it is constructed, and ends the program
 * when one is missing. CBLLAdvertiseUI holds a loader as a member, so the exports exist before
 * AttachManager asks for the manager and registers the object as its callback. Status texts go
 * from the manager to the page as script carried in a copy-data record to the host window, where
 * ReceiveAdStatusCopyData runs it. Page clicks come back through the bound "adClick" function.
 */
#include "UI/CBLLAdvertiseUI.h"

#include <optional>
#include <string>

#include "Share/Log.h"
#include "UI/CBLLWkeWebAd.h"
#include "UI/TranslateText.h"
#include "Utility/CopyData.h"
#include "net/ProgramExit.h"
#include "platform/core/Errors.h"
#include "platform/module/Module.h"
#include "platform/core/MessageBox.h"
#include "uikit/SWkeWebkit.h"
#include "uikit/WkeApi.h"
#include "uikit/WkeBridge.h"

namespace {

// Shows the error to the user and then leaves through ExitProgram, so no caller continues after
// it.
[[noreturn]] void FailAndExit(const wchar_t* error) {
  const std::wstring caption = TranslateText(L"提示");
  const std::wstring text = TranslateText(error);
  LOG_ERROR(L"CBLLAdvertiseMgrLoader::Load,{}", text);
  platform::MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_SYSTEMMODAL);
  ExitProgram(0);
}

}  // namespace

CBLLAdvertiseMgrLoader::CBLLAdvertiseMgrLoader() { Load(); }

CBLLAdvertiseMgrLoader::~CBLLAdvertiseMgrLoader() {
  // The release export is called while the module is still loaded, since its code lives in that
  // module.
  if (releaseManager_) releaseManager_();
  if (module_) platform::FreeLibrary(module_);
  module_ = nullptr;
}

void CBLLAdvertiseMgrLoader::Load() {
  // The program's folder, by full path: the current folder is never searched.
  const std::wstring path = CBLLWkeWebAd::ModulePath();
  module_ = path.empty() ? nullptr : platform::LoadLibraryW(path.c_str());
  if (!module_) {
    LOG_ERROR(L"CBLLAdvertiseMgrLoader::Load,not loaded,{},{}", path, platform::GetLastError());
    FailAndExit(L"error:can't load adv,please reinstall");
  }
  // Each export is looked up only when the one before it was found. One missing export therefore
  // leaves all later pointers null, and the single check on releaseManager2_ catches any of the
  // four.
  getManager_ = reinterpret_cast<GetRUVAdvertiseMgrProc>(platform::GetProcAddress(module_, kGetAdvertiseMgrExport));
  if (getManager_)
    getManager2_ = reinterpret_cast<GetRUVAdvertiseMgrProc>(platform::GetProcAddress(module_, kGetAdvertiseMgrExport2));
  if (getManager2_)
    releaseManager_ =
        reinterpret_cast<ReleaseRUVAdvertiseMgrProc>(platform::GetProcAddress(module_, kReleaseAdvertiseMgrExport));
  if (releaseManager_)
    releaseManager2_ =
        reinterpret_cast<ReleaseRUVAdvertiseMgrProc2>(platform::GetProcAddress(module_, kReleaseAdvertiseMgrExport2));
  if (!releaseManager2_) {
    platform::FreeLibrary(module_);
    module_ = nullptr;
    FailAndExit(L"error:can't get adv function,,please reinstall");
  }
}

CBLLAdvertiseUI::CBLLAdvertiseUI() { AttachManager(); }

CBLLAdvertiseUI::CBLLAdvertiseUI(uikit::SWkeWebkit* webView) {
  // AttachManager resets webView_ to null, so the view must be stored after it.
  AttachManager();
  webView_ = webView;
}

CBLLAdvertiseUI::~CBLLAdvertiseUI() {
  if (webView_) {
    // The replacement function captures nothing, so a later page call never reaches this object.
    if (wkeWebView view = webView_->GetWebView()) {
      // The page may still call: from now on its adClick answers undefined.
      uikit::WkeBridge::Bind(view, "adClick", [](jsExecState) { return uikit::wke::Get().jsUndefined(); }, 1);
    }
  }
}

void CBLLAdvertiseUI::AttachManager() {
  webView_ = nullptr;
  hostWnd_ = nullptr;
  adUI_ = nullptr;
  // GetManager calls the first export every time it is used, not just once.
  manager_ = loader_.GetManager();
  if (manager_) {
    manager_->SetCallback(this);
  } else {
    LOG_ERROR(L"CBLLAdvertiseUI::AttachManager,the module gave no manager");
  }
}

std::wstring CBLLAdvertiseUI::StatusScript(const wchar_t* text) {
  // A null text becomes the empty string; the quoting keeps the text inside one script literal.
  return L"adStatus(" + uikit::QuoteJsString(text ? text : L"") + L")";
}

void CBLLAdvertiseUI::ReportAdStatus(const wchar_t* text) {
  const std::wstring script = StatusScript(text);
  CopyDataCommand record;
  record.code = kCopyDataAdStatusScript;
  record.pointer = script.c_str();
  // Synchronous: the script stays alive until the host's receiver has run it.
  SendCopyDataCommand(record, hostWnd_, 0);
}

void CBLLAdvertiseUI::BindAdClick() {
  if (!webView_ || !webView_->GetWebView() || !uikit::wke::Ready()) {
    LOG_ERROR(L"CBLLAdvertiseUI::BindAdClick,no web view");
    return;
  }
  // The lambda captures this, which is why the destructor rebinds the name before the object goes.
  uikit::WkeBridge::Bind(webView_->GetWebView(), "adClick", [this](jsExecState es) { return OnAdClickScript(es); }, 1);
}

jsValue CBLLAdvertiseUI::OnAdClickScript(jsExecState es) {
  const auto& wke = uikit::wke::Get();
  // The owner prepares the click before the arguments are read, even when a missing argument then
  // stops the call.
  if (adUI_) adUI_->PrepareAdClick(this);
  std::wstring texts[3];
  for (int i = 0; i < 3; ++i) {
    std::optional<std::wstring> text = uikit::PageText(es, i);
    // With fewer than three readable arguments, the call ends without opening anything.
    if (!text) return wke.jsUndefined();
    texts[i] = std::move(*text);
  }
  // Only the first text must be non-empty; the second and third may be empty strings.
  if (!texts[0].empty() && manager_) manager_->OpenItem(texts[0].c_str(), texts[1].c_str(), texts[2].c_str());
  return wke.jsUndefined();
}

namespace {

LRESULT RunAdStatusScript(const CopyDataCommand& command, uikit::SWkeWebkit* adView) {
  // Every path answers 0, so the sender cannot tell a script that ran from a record that was
  // ignored.
  if (command.code != kCopyDataAdStatusScript) return 0;
  if (!command.pointer) {
    LOG_INFO(L"ReceiveAdStatusCopyData,20002 without a text of this process");
    return 0;
  }
  // Without a view or a ready web engine, the script is dropped.
  if (!adView || !adView->GetWebView() || !uikit::wke::Ready()) return 0;
  uikit::wke::Get().wkeRunJSW(adView->GetWebView(), command.pointer);
  return 0;
}

}  // namespace

LRESULT ReceiveAdStatusCopyData(WPARAM, LPARAM copyData, uikit::SWkeWebkit* adView) {
  CopyDataCommand command;
  // Size and sender are checked here: a record of another process arrives without its value.
  if (!ReadCopyDataCommand(copyData, &command)) return 0;
  return RunAdStatusScript(command, adView);
}

LRESULT ReceiveAdStatusCopyData(WPARAM, LPARAM copyData, DWORD senderProcessId, uikit::SWkeWebkit* adView) {
  CopyDataCommand command;
  // The caller supplies the sender's process id instead of it being asked from the window system.
  if (!ReadCopyDataCommand(copyData, senderProcessId, &command)) return 0;
  return RunAdStatusScript(command, adView);
}
