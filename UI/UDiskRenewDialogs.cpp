/*
 * Wraps each dialog of the select page in one call: the dialog is built from plain inputs, run
 * modally over the parent, and its end code or the values read from it afterwards are handed back.
 * UDiskSelectDialogs fills its two lambda members here; the others default to the free functions.
 */
#include "UI/UDiskRenewDialogs.h"

#include "UI/BcdMenuDlg.h"
#include "UI/CustomTextDlg.h"
#include "UI/FormatTipDlg.h"
#include "UI/SDlgRunListKey.h"
#include "UI/SelectSystemDlg.h"

// A negative spacing or top leaves the dialog's own default, matching the -1 defaults of
// UDiskTextBox.
void FillTextBox(CustomTextDlg& dlg, const UDiskTextBox& box) {
  if (box.lineSpacing >= 0) dlg.SetLineSpacing(box.lineSpacing);
  if (box.contentTop >= 0) dlg.SetContentY(box.contentTop);
  for (const std::wstring& line : box.lines) dlg.AddLine(line);
}

INT_PTR ShowTextBox(const UDiskTextBox& box, HWND parent) {
  CustomTextDlg dlg(box.title, box.confirm, box.cancel, box.width, box.height);
  FillTextBox(dlg, box);
  return static_cast<INT_PTR>(dlg.DoModal(parent));
}

UDiskFormatResult RunFormatDialog(HWND parent, const DriveDeviceInfo& device, bool makeBootDisk, bool largeImage) {
  FormatTipDlg dlg(device, makeBootDisk, largeImage);
  UDiskFormatResult answer;
  answer.result = static_cast<INT_PTR>(dlg.DoModal(parent));
  answer.errorCode = dlg.GetErrorCode();
  answer.peDriveLetter = dlg.GetPeDriveLetter();
  answer.dataDriveLetter = dlg.GetDataDriveLetter();
  answer.unbootableSectorSize = dlg.GetUnbootableSectorSize();
  return answer;
}

void RunBootMenuDialog(HWND parent) {
  BcdMenuDlg dlg;
  dlg.DoModal(parent);
}

UDiskSelectDialogs::UDiskSelectDialogs() {
  selectSystem = [](SelectedSystemImageInfo& image, HWND parent) -> INT_PTR {
    SelectSystemDlg dlg(false, 2);
    dlg.SetInitialSelection(image);
    const auto result = static_cast<INT_PTR>(dlg.DoModal(parent));
    // Only an end code of 1 replaces the caller's image; any other code leaves the preselection as
    // it was.
    if (result == 1) image = dlg.GetSelected();
    return result;
  };
  bootKeys = [](HWND parent) {
    SDlgRunListKey dlg;
    dlg.DoModal(parent);
  };
}
