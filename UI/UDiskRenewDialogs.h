#pragma once
// The dialogs the USB-disk select page opens, each behind one call, so that the page's tests can
// script them and the dialogs that come with other work plug in at one place:
// - ShowTextBox: a CustomTextDlg described by a UDiskTextBox (the page's question and result boxes);
// - RunFormatDialog: the USB format dialog (FormatTipDlg), which repartitions and formats the disk;
// - RunBootMenuDialog: the boot-menu manager (BcdMenuDlg).
// The page reaches them through UDiskSelectDialogs, whose members default to these calls.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "RUV/SystemImageCatalog.h"
#include "UI/UDiskFormatResult.h"
#include "disk/UsbDevices.h"
#include "platform/core/WinTypes.h"

// One CustomTextDlg: caption, button texts (empty hides the button), size, line spacing (-1: the
// dialog's default), content lines and the content's top.
struct UDiskTextBox {
  std::wstring title;
  std::wstring confirm;
  std::wstring cancel;
  int width = 0;
  int height = 0;
  int lineSpacing = -1;
  std::vector<std::wstring> lines;
  int contentTop = -1;  // the content's top (-1: the dialog's default)

  bool operator==(const UDiskTextBox&) const = default;
};

class CustomTextDlg;

// Gives a box made with the record's caption, buttons and size the rest of the record (line
// spacing, content place, lines).
void FillTextBox(CustomTextDlg& dlg, const UDiskTextBox& box);
// Runs the box modally over `parent`; its end code (1 confirm, 2 cancel, 8 close, 100 stack).
INT_PTR ShowTextBox(const UDiskTextBox& box, HWND parent);

using FormatDialogRunner =
    std::function<UDiskFormatResult(HWND parent, const DriveDeviceInfo& device, bool makeBootDisk, bool largeImage)>;
// Runs the format dialog modally over `parent` on its own copy of the device record: its end
// code, the format's error code and the letters it gave the disk.
UDiskFormatResult RunFormatDialog(HWND parent, const DriveDeviceInfo& device, bool makeBootDisk, bool largeImage);

// Runs the boot-menu manager modally over `parent`.
void RunBootMenuDialog(HWND parent);

// The dialogs of the select page; each member defaults to the real dialog.
struct UDiskSelectDialogs {
  std::function<INT_PTR(const UDiskTextBox&, HWND)> textBox = ShowTextBox;
  // SelectSystemDlg(false, 2) preselecting `image`; on 1 `image` becomes the choice.
  std::function<INT_PTR(SelectedSystemImageInfo& image, HWND)> selectSystem;
  // SDlgRunListKey over the parent.
  std::function<void(HWND)> bootKeys;
  std::function<void(HWND)> bootMenu = RunBootMenuDialog;
  FormatDialogRunner format = RunFormatDialog;

  UDiskSelectDialogs();
};
