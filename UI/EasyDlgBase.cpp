/*
 * Owns the CommonDialog and forwards modal runs and cross-thread calls to it.
 */
#include "UI/EasyDlgBase.h"

#include <utility>

// Each lambda captures this and calls the virtual operation, so dispatch is decided when the
// window calls back, not here in the base constructor.
EasyDlgBase::EasyDlgBase(const std::wstring& layoutResId)
    : dialog_(std::make_unique<CommonDialog>(
          layoutResId,
          [this](SOUI::SDlgBase* dialog, HWND focus, LPARAM param) { return OnInitDialog(dialog, focus, param); },
          [this] { return OnClose(); }, [this](UINT_PTR id) { OnTimer(id); }, [this] { return OnConfirm(); },
          [this] { return OnCancel(); }, [this] { OnDestroy(); },
          [this](CREATESTRUCTW* cs) { return OnCreate(cs); })) {}

// Destroys the owned CommonDialog.
EasyDlgBase::~EasyDlgBase() = default;

std::int64_t EasyDlgBase::DoModal(HWND parent) { return dialog_->DoModal(parent); }

void EasyDlgBase::PostUiCall(const std::string& name, std::function<void(std::string)> callback) {
  dialog_->PostUiCall(name, std::move(callback));
}

void EasyDlgBase::RunUiTask(std::function<void()> task) { dialog_->RunUiTask(std::move(task)); }
