#pragma once
// The boot-menu manager: the dialog that lists the boot manager's display order and deletes an
// entry after a confirmation, and its bcdedit runners (listing the display order, reading an
// entry's description, deleting an entry).
//
//   BcdMenuDlg dlg;
//   dlg.DoModal(parent);  // 2 "btn_cancel", 8 "btn_close"; "删除菜单" never ends it
//
// The list is read on a worker of the dialog's own task scheduler (task "UPDATE_BCDEDIT_ITEMS",
// one at a time: a refresh asked for while one is pending or running does nothing) and shown by
// the named UI call "MSG_ID_INSERT_ITEM". The running system's row ("{current}") reads
// "<description>(正在使用,不可删除)" and disables "删除菜单". A deletion is asked for with a
// question box whose left button "确定" (its result 2) deletes; "{current}", "{bootmgr}" and
// anything that is not an entry id are refused before the question, whatever the button's state.
// The item list is guarded by a recursive lock: clearing the combo inside OnConfirm, which holds
// it, raises the selection handler, which takes it again on the same thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Share/TaskScheduler.h"
#include "UI/EasyDlgBase.h"
#include "platform/core/WinTypes.h"

namespace SOUI {
class SComboBoxEx;
class EventArgs;
}  // namespace SOUI

// One boot-menu entry.
struct BcdMenuItem {
  std::string id;           // as bcdedit prints it, braces included (ANSI code page)
  std::string description;  // ANSI code page
  bool current = false;     // id is exactly "{current}"
};

namespace BcdEdit {

// "<first character of the Windows folder>:\Windows\System32\bcdedit.exe"; empty when the
// Windows folder cannot be read.
std::string ToolPath();

// Every wait for bcdedit is bounded: a tool that outlives the limit is ended and the runner
// throws std::runtime_error. Sets the limit (milliseconds) and returns the one in force before.
DWORD SetWaitLimit(DWORD milliseconds);

// The ids of the "displayorder" line and the blank-led lines after it, each the text from its
// first '{' to its first '}' (empty for a line without braces); empty without such a line.
std::vector<std::string> ParseDisplayOrder(const std::string& output);
// The value of the last "description" line (its text from the 25th character on, less one
// trailing CR); empty when there is none.
std::string ParseDescription(const std::string& output);
// Whether a text may be handed to bcdedit as an entry id: a braced GUID or a braced well-known
// name of letters ("{current}", "{bootmgr}", "{memdiag}", ...).
bool IsEntryId(const std::string& id);

// bcdedit without arguments; the display order's ids that are entry ids. No child or no output:
// empty.
std::vector<std::string> ListDisplayOrder();
// bcdedit /enum <id>: the entry's description. Throws std::invalid_argument for a text that is
// no entry id.
std::string GetDescription(const std::string& id);
// bcdedit /delete <id>. Throws std::invalid_argument for "{current}", "{bootmgr}" and anything
// that is not an entry id: the running system and the boot manager are never deleted.
void DeleteEntry(const std::string& id);

}  // namespace BcdEdit

class BcdMenuDlg : public EasyDlgBase {
 public:
  BcdMenuDlg();
  // Stops the scheduler (a running refresh is cancelled and joined) before the list goes.
  ~BcdMenuDlg() override;

  int OnInitDialog(SOUI::SDlgBase* dialog, HWND focus, LPARAM param) override;
  int OnClose() override;
  // Asks, deletes on "确定" (result 2), refreshes; answers 0, so the dialog stays open.
  int OnConfirm() override;
  int OnCancel() override { return 1; }
  std::int64_t DoModal(HWND parent) override { return EasyDlgBase::DoModal(parent); }

  // Refreshes the list (UI thread); nothing while a refresh is pending or running.
  void UpdateItems();
  // Fills the combo from the item list and selects row 0 (UI thread).
  void FillCombo();
  // The combo's selection changed: "删除菜单" is enabled for any row but the running system's.
  bool OnSelChange(SOUI::EventArgs* evt);

  // A copy of the item list, in display order.
  std::vector<BcdMenuItem> GetItems();

  static constexpr const char* kUpdateTaskName = "UPDATE_BCDEDIT_ITEMS";
  static constexpr const char* kInsertItemCall = "MSG_ID_INSERT_ITEM";
  static constexpr const wchar_t* kCurrentMark = L"(正在使用,不可删除)";

 private:
  std::int32_t UpdateTask(const std::shared_ptr<task_scheduler::Context>& context);
  SOUI::SComboBoxEx* Combo() const;

  SOUI::SDlgBase* dialog_ = nullptr;
  std::recursive_mutex itemLock_;
  std::vector<BcdMenuItem> items_;
  std::unique_ptr<task_scheduler::Scheduler> scheduler_;
};
