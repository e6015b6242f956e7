#include "UI/UDiskRenewDialogs.h"

#include <mutex>

#include "Share/Log.h"
#include "UI/CustomTextDlg.h"
#include "UI/SDlgRunListKey.h"
#include "UI/SelectSystemDlg.h"

namespace {

std::mutex g_runnerLock;
FormatDialogRunner g_formatRunner;
BootMenuDialogRunner g_bootMenuRunner;

}  // namespace

INT_PTR ShowTextBox(const UDiskTextBox& box, HWND parent) {
  CustomTextDlg dlg(box.title, box.confirm, box.cancel, box.width, box.height);
  if (box.lineSpacing >= 0) dlg.SetLineSpacing(box.lineSpacing);
  for (const std::wstring& line : box.lines) dlg.AddLine(line);
  return static_cast<INT_PTR>(dlg.DoModal(parent));
}

UDiskFormatResult RunFormatDialog(HWND parent, const DriveDeviceInfo& device, bool makeBootDisk, bool largeImage) {
  FormatDialogRunner runner;
  {
    std::lock_guard lock(g_runnerLock);
    runner = g_formatRunner;
  }
  if (runner) return runner(parent, device, makeBootDisk, largeImage);
  LOG_ERROR(L"U盘格式化: 格式化对话框未接入");
  return UDiskFormatResult{};
}

void SetFormatDialogRunner(FormatDialogRunner runner) {
  std::lock_guard lock(g_runnerLock);
  g_formatRunner = std::move(runner);
}

void RunBootMenuDialog(HWND parent) {
  BootMenuDialogRunner runner;
  {
    std::lock_guard lock(g_runnerLock);
    runner = g_bootMenuRunner;
  }
  if (runner) {
    runner(parent);
    return;
  }
  LOG_ERROR(L"启动菜单管理: 对话框未接入");
}

void SetBootMenuDialogRunner(BootMenuDialogRunner runner) {
  std::lock_guard lock(g_runnerLock);
  g_bootMenuRunner = std::move(runner);
}

UDiskSelectDialogs::UDiskSelectDialogs() {
  selectSystem = [](SelectedSystemImageInfo& image, HWND parent) -> INT_PTR {
    SelectSystemDlg dlg(false, 2);
    dlg.SetInitialSelection(image);
    const auto result = static_cast<INT_PTR>(dlg.DoModal(parent));
    if (result == 1) image = dlg.GetSelected();
    return result;
  };
  bootKeys = [](HWND parent) {
    SDlgRunListKey dlg;
    dlg.DoModal(parent);
  };
}
