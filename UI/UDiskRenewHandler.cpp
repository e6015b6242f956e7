/*
 * Wires the controller to its four step handlers. The constructor gives the make step its input
 * source and its PE-preparation hook, and OnInit binds the page and then initialises the steps.
 * ProcessWindowMessage and _HandleEvent offer each message or event to the steps in turn until one
 * takes it. The Show methods forward download failures to the error page.
 */
#include "UI/UDiskRenewHandler.h"

#include "Share/Log.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/UDiskRenewStep.h"

UDiskRenewHandler::UDiskRenewHandler() : selectWork_(this), download_(this), error_(this), startRenew_(this) {
  // The make task takes what the select and download steps chose and fetched; it asks from its
  // own thread, so the values are read on the UI thread.
  startRenew_.SetMakeInputsSource([this] {
    UDiskMakeInputs inputs;
    // The chosen image, the three paths and the resource map are copied into inputs inside the
    // UI-thread call, because the getters return references into the select and download steps.
    RunOnUiThread(host_, [this, &inputs] {
      inputs.image = selectWork_.GetSelectedImage();
      inputs.workspacePath = download_.GetWorkspacePath();
      inputs.udiskWorkspacePath = download_.GetUDiskWorkspacePath();
      inputs.pePartitionRoot = download_.GetPePartitionRoot();
      inputs.resources = download_.GetResourceMap();
    });
    return inputs;
  });
  // The PE preparation is routed back to the make step's own PrepareUDiskPe through its settable
  // hook.
  startRenew_.SetPrepareUDiskPe([this](const UDiskPeStep& step) { return startRenew_.PrepareUDiskPe(step); });
}

void UDiskRenewHandler::OnInit(SOUI::SWindow* root) {
  if (!root) return;
  host_ = root->GetHostHwnd();
  pageRoot_ = root->FindChildByName(udisk_renew::kPageRoot);
  workTab_ = root->FindChildByName2<SOUI::STabCtrl>(udisk_renew::kWorkTab);
  if (!pageRoot_ || !workTab_) LOG_ERROR(L"U盘重装: 页面或工作页签缺失");
  selectWork_.OnInit(root);
  download_.OnInit(root);
  error_.OnInit(root);
  startRenew_.OnInit(root);
}

// Clearing the flag hands every timer on to the step maps.
void UDiskRenewHandler::OnTimer(UINT_PTR) { msgHandled_ = 0; }

BOOL UDiskRenewHandler::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                             DWORD mapId) {
  if (message == WM_TIMER) {
    // The saved flag restores the outer msgHandled_ when it leaves scope, so nested dispatch does
    // not leak this value.
    udisk_renew::SavedHandledFlag saved(msgHandled_);
    msgHandled_ = 1;
    OnTimer(static_cast<UINT_PTR>(wParam));
    // OnTimer always clears the flag, so this branch is not taken and timers go on to the steps.
    if (msgHandled_) {
      result = 0;
      return TRUE;
    }
  }
  // The observer is told before each map is offered, so it sees exactly the maps reached until one
  // returns TRUE.
  Observe(kSelectMap, message);
  if (selectWork_.ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId)) return TRUE;
  Observe(kDownloadMap, message);
  if (download_.ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId)) return TRUE;
  Observe(kErrorMap, message);
  if (error_.ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId)) return TRUE;
  Observe(kMakeMap, message);
  return startRenew_.ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
}

int UDiskRenewHandler::_HandleEvent(SOUI::EventArgs* e) {
  if (!pageRoot_ || !e) return 0;
  // Events whose sender is outside the page return 0, leaving them to the rest of the main window.
  if (!udisk_renew::SenderInside(e, pageRoot_)) return 0;
  if (selectWork_._HandleEvent(e)) return 1;
  if (download_._HandleEvent(e)) return 1;
  if (error_._HandleEvent(e)) return 1;
  return startRenew_._HandleEvent(e) ? 1 : 0;
}

int UDiskRenewHandler::GetWorkTabIndex() const { return workTab_ ? workTab_->GetCurSel() : 0; }

// Types 2 and 4 have their own entry points that carry texts, so only 1 and 3 are handled here.
void UDiskRenewHandler::ShowError(int type) {
  if (type == 1)
    error_.ShowWorkspaceError();
  else if (type == 3)
    error_.ShowNetworkError();
}

void UDiskRenewHandler::ShowDownloadError(const std::wstring& text) { error_.ShowCommonError(text); }

void UDiskRenewHandler::ShowDownloadSpaceError(const std::wstring& drive, const std::wstring& need) {
  error_.ShowNeedSpaceError(drive, need);
}
