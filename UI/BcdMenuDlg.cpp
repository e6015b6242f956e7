/*
 * Lists, describes and deletes Windows boot-menu entries by running bcdedit, and shows them in a
 * dialog whose combo box offers one for deletion. The BcdEdit functions run the tool through
 * runTool, which bounds every wait by the shared gWaitLimit, and they parse its text output. The
 * id checks gate each id before it reaches the tool's argument list. The dialog refreshes on a
 * named task of its own scheduler: the worker fills items_ under itemLock_, then a posted UI call
 * copies the list into the combo, whose row indexes match the items_ indexes that OnSelChange and
 * OnConfirm read.
 */
#include "UI/BcdMenuDlg.h"

#include <atomic>
#include <cctype>
#include <stdexcept>

#include "Share/CommandInteractor.h"
#include "Share/DlgRecallManager.h"
#include "Share/Log.h"
#include "UI/CustomTextDlg.h"
#include "Utility/ScopeGuard.h"
#include "Utility/TextConvert.h"
#include "platform/core/Errors.h"
#include "platform/fs/FileApi.h"
#include "platform/fs/KnownFolders.h"
#include "platform/process/Process.h"
#include "uikit/SComboBoxEx.h"
#include "uikit/SDlgBase.h"

namespace BcdEdit {

namespace {

// Atomic because SetWaitLimit may run on any thread while a refresh worker reads the limit in
// runTool; it starts at 60000 ms, one minute.
std::atomic<DWORD> gWaitLimit{60 * 1000};

// Lines split at '\n'.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each '\n' ends a piece, and the text after the last one is a piece too: "a\nb" gives
  // {"a","b"}, "a\n" gives {"a",""} and "" gives {""}. A '\r' before the '\n' stays on its line.
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Keeps the text from the first '{' to the first '}' after it, so a displayorder line ending in
// "{current}" gives "{current}" and "   {ab-12}\r" gives "{ab-12}" without the CR. A line lacking
// either brace gives an empty string, which IsEntryId later drops.
std::string idOfLine(std::string line) {
  const auto open = line.find('{');
  if (open == std::string::npos) return {};
  line.erase(0, open);
  const auto close = line.find('}');
  if (close == std::string::npos) return {};
  return line.substr(0, close + 1);
}

// Checks the 36 characters between the two ends: dashes at positions 9, 14, 19 and 24 and hex
// digits everywhere else, which is the 8-4-4-4-12 shape. The braces at 0 and 37 are left to
// IsEntryId.
bool isBracedGuid(const std::string& t) {
  if (t.size() != 38) return false;
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

// Runs bcdedit with the arguments and returns its output once it has ended; throws when it
// outlives the limit (it is ended first). Empty when it cannot be started.
std::string runTool(const std::vector<std::string>& arguments) {
  void* redirection = nullptr;
  // A 32-bit process is redirected from System32 to its 32-bit folder. Turning redirection off
  // lets the path from ToolPath reach the native tool, and the guard turns it back on at every
  // exit, the throw included.
  platform::Wow64DisableWow64FsRedirection(&redirection);
  ScopeGuard revert([redirection] { platform::Wow64RevertWow64FsRedirection(redirection); });
  const std::string path = ToolPath();
  if (path.empty()) return {};
  command_interaction::CommandInteractor interactor;
  // A null channel means the child did not start; as with an empty path, the caller gets empty
  // output and so parses no entries.
  command_interaction::CommandChannel* channel = interactor.RunArgs(path, arguments);
  if (!channel) return {};
  const DWORD limit = gWaitLimit.load();
  if (!channel->WaitForExit(limit)) {
    // After the child is ended, the second wait gives it time to go before the throw; the result
    // of that wait is not checked.
    platform::TerminateProcess(channel->GetProcessHandle(), 1);
    channel->WaitForExit(limit);
    throw std::runtime_error("bcdedit did not end in time");
  }
  return channel->ReadOutput();
}

}  // namespace

std::string ToolPath() {
  char folder[260] = {};
  // Only the drive letter of the Windows folder is used; the rest of the path is fixed. A failed
  // call leaves the buffer zeroed, and its leading '\0' yields the empty path that runTool treats
  // as not started.
  platform::GetWindowsDirectoryA(folder, sizeof folder);
  if (folder[0] == '\0') return {};
  std::string path = "#:\\Windows\\System32\\bcdedit.exe";
  path[0] = folder[0];
  return path;
}

// Returns the previous limit so a caller can restore it; the new limit applies from the next wait
// in runTool.
DWORD SetWaitLimit(DWORD milliseconds) { return gWaitLimit.exchange(milliseconds); }

// Lines before the one starting with "displayorder" are skipped. After it, each line starting with
// a space is a continuation holding one more id. The first line not starting with a space, an
// empty one or a lone "\r" included, ends the list, so later sections never add ids.
std::vector<std::string> ParseDisplayOrder(const std::string& output) {
  std::vector<std::string> ids;
  bool found = false;
  for (const std::string& line : splitLines(output)) {
    if (!found) {
      if (line.compare(0, 12, "displayorder") != 0) continue;
      found = true;
      ids.push_back(idOfLine(line));
      continue;
    }
    if (line.empty() || line[0] != ' ') break;
    ids.push_back(idOfLine(line));
  }
  return ids;
}

// Every "description" line overwrites the value, so the last one wins. The value column starts at
// index 24: the name plus 13 spaces followed by "Windows 10\r" gives "Windows 10". A line of 24
// characters or fewer gives an empty value.
std::string ParseDescription(const std::string& output) {
  std::string value;
  for (const std::string& line : splitLines(output)) {
    if (line.compare(0, 11, "description") != 0) continue;
    value = line.size() > 24 ? line.substr(24) : std::string();
    if (!value.empty() && value.back() == '\r') value.pop_back();
  }
  return value;
}

// Requires at least one character between the braces, so "{}" fails. "{current}" passes as letters
// only, while "{a1}", "{a b}" and a 38-character text with a misplaced dash all fail.
bool IsEntryId(const std::string& id) {
  if (id.size() < 3 || id.front() != '{' || id.back() != '}') return false;
  if (isBracedGuid(id)) return true;
  for (std::size_t i = 1; i + 1 < id.size(); ++i)
    if (!std::isalpha(static_cast<unsigned char>(id[i]))) return false;
  return true;
}

std::vector<std::string> ListDisplayOrder() {
  std::vector<std::string> ids;
  // Empty output has no displayorder line and so gives an empty list. Ids that fail IsEntryId,
  // such as the empty text from a braceless line, are dropped here.
  for (std::string& id : ParseDisplayOrder(runTool({})))
    if (IsEntryId(id)) ids.push_back(std::move(id));
  return ids;
}

std::string GetDescription(const std::string& id) {
  // The id is checked before it becomes an argument, so only braced GUIDs and braced letter names
  // reach /enum.
  if (!IsEntryId(id)) throw std::invalid_argument("not a boot entry id: " + id);
  return ParseDescription(runTool({"/enum", id}));
}

void DeleteEntry(const std::string& id) {
  std::string lower = id;
  // The refusal compares case-insensitively, so "{CURRENT}" and "{BootMgr}" are refused like their
  // lower-case forms.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!IsEntryId(id) || lower == "{current}" || lower == "{bootmgr}")
    throw std::invalid_argument("this boot entry cannot be deleted: " + id);
  // The output of /delete is not inspected; only a timeout surfaces, as std::runtime_error.
  runTool({"/delete", id});
}

}  // namespace BcdEdit

// ---- The dialog ---------------------------------------------------------------------------

using namespace SOUI;

namespace {
constexpr const wchar_t* kComboName = L"cbx_bcdmenu_select_system";

// Whether an entry may be offered for deletion: an entry id that is neither the running system
// nor the boot manager.
bool deletableId(const std::string& id) {
  // Applies the same rule that DeleteEntry enforces, so the dialog can refuse before the question
  // is asked rather than after it.
  std::string lower = id;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return BcdEdit::IsEntryId(id) && lower != "{current}" && lower != "{bootmgr}";
}
}  // namespace

BcdMenuDlg::BcdMenuDlg() : EasyDlgBase(L"LAYOUT:XML_DLG_BCD_MENU"), scheduler_(task_scheduler::MakeTaskScheduler()) {}

BcdMenuDlg::~BcdMenuDlg() {
  // Before the list goes: a running refresh is cancelled and joined here.
  scheduler_->Stop();
  scheduler_.reset();
}

// Null until OnInitDialog stores dialog_, and also when the layout lacks the named combo; every
// caller checks the result.
SComboBoxEx* BcdMenuDlg::Combo() const {
  return dialog_ ? dialog_->FindChildByName2<SComboBoxEx>(kComboName) : nullptr;
}

int BcdMenuDlg::OnInitDialog(SDlgBase* dialog, HWND, LPARAM) {
  LOG_TRACE(L"===BEGIN=== U盘重装 启动菜单管理弹窗 开始 ===BEGIN=== ");
  dialog_ = dialog;
  // Subscribed before the first refresh, so selections in the filled combo reach OnSelChange.
  if (SComboBoxEx* combo = Combo())
    combo->SubscribeEvent(EventCBSelChange::EventID, Subscriber(&BcdMenuDlg::OnSelChange, this));
  else
    LOG_ERROR(L"BcdMenuDlg::OnInitDialog,the layout has no {}", kComboName);
  UpdateItems();
  return 0;
}

int BcdMenuDlg::OnClose() {
  LOG_TRACE(L"===END===  U盘重装 启动菜单管理弹窗 结束 ===END=== ");
  return 1;
}

void BcdMenuDlg::UpdateItems() {
  bool mayStart = false;
  // The scheduler sets mayStart to false while a task of this name is pending or running.
  scheduler_->QueryNamedTask(kUpdateTaskName, mayStart);
  if (!mayStart) return;  // an earlier refresh is pending or running
  if (SComboBoxEx* combo = Combo()) {
    // The combo and the list are emptied before the task is posted, so rows from the previous read
    // never sit beside the new list or index into it. CloseUp closes an open drop-down.
    combo->ResetContent();
    combo->CloseUp();
  }
  {
    std::lock_guard lock(itemLock_);
    items_.clear();
  }
  scheduler_->PostTask(kUpdateTaskName, [this](const std::shared_ptr<task_scheduler::Context>& context) {
    return UpdateTask(context);
  });
}

std::int32_t BcdMenuDlg::UpdateTask(const std::shared_ptr<task_scheduler::Context>& context) {
  {
    // The lock is held through every bcdedit run, so OnSelChange, OnConfirm and GetItems on the UI
    // thread wait until the list is complete or the task has failed.
    std::lock_guard lock(itemLock_);
    std::vector<std::string> ids;
    try {
      ids = BcdEdit::ListDisplayOrder();
    } catch (const std::exception& e) {
      LOG_ERROR(L"获取启动菜单列表失败，异常信息：{}", Utf8ToWide(std::string(e.what())));
      // An exception ends the task with the thread's last error code as its result; nothing is
      // posted, so the combo stays empty.
      return static_cast<std::int32_t>(platform::GetLastError());
    }
    for (const std::string& id : ids) {
      std::string description;
      try {
        description = BcdEdit::GetDescription(id);
      } catch (const std::exception& e) {
        LOG_ERROR(L"获取启动项信息失败，Id：{}，异常信息：{}", AnsiToWide(id), Utf8ToWide(std::string(e.what())));
        // A failure on one entry ends the whole task. Items already pushed stay in items_ but are
        // never shown.
        return static_cast<std::int32_t>(platform::GetLastError());
      }
      items_.push_back({id, description, false});
    }
    // The match is exact and case-sensitive, so only the literal "{current}" disables the button
    // and gets kCurrentMark.
    for (BcdMenuItem& item : items_) item.current = item.id == "{current}";
  }
  // Without the lock: the UI call waits for FillCombo, whose selection handler takes it.
  if (context->GetState() != task_scheduler::Context::kCancel)
    PostUiCall(kInsertItemCall, [this](const std::string&) { FillCombo(); });
  return 0;
}

void BcdMenuDlg::FillCombo() {
  SComboBoxEx* combo = Combo();
  if (!combo) return;
  // Works on a copy so that itemLock_ is not held while inserting. Rows go to the end (-1) in list
  // order, so row i is items_[i].
  const std::vector<BcdMenuItem> items = GetItems();
  for (const BcdMenuItem& item : items) {
    std::wstring text = AnsiToWide(item.description);
    if (item.current) text += kCurrentMark;
    combo->InsertItem(-1, text, 0, 0);
  }
  if (!items.empty()) combo->SetCurSel(0);
}

bool BcdMenuDlg::OnSelChange(EventArgs*) {
  SComboBoxEx* combo = Combo();
  SWindow* confirm = dialog_ ? dialog_->FindChildByName(L"btn_confirm") : nullptr;
  if (!combo || !confirm) return true;
  // With no selection the value is -1, which the size_t cast turns into the largest value. The
  // bounds check then rejects it and the button keeps its state.
  const int selection = combo->GetCurSel();
  std::lock_guard lock(itemLock_);
  if (static_cast<std::size_t>(selection) < items_.size()) confirm->EnableWindow(!items_[selection].current, true);
  return true;
}

int BcdMenuDlg::OnConfirm() {
  SComboBoxEx* combo = Combo();
  // With no combo the selection is -1, which fails the same bounds check as in OnSelChange.
  // Nothing is asked, but the list is still refreshed.
  const int selection = combo ? combo->GetCurSel() : -1;
  std::lock_guard lock(itemLock_);
  if (static_cast<std::size_t>(selection) < items_.size()) {
    const BcdMenuItem item = items_[selection];
    if (item.current || !deletableId(item.id)) {
      // The disabled button is not the only guard: the running system, the boot manager and
      // anything that is no entry id are never deleted.
      LOG_ERROR(L"BcdMenuDlg::OnConfirm,refused to delete {}", AnsiToWide(item.id));
    } else {
      CustomTextDlg question(L"提示", L"取消", L"确定", 320, 204);
      question.AddLine(L"确定删除" + AnsiToWide(item.description) + L"开机启动菜单吗?");
      // Deletes only on kEasyDlgCancel, the result the header gives to the question's "确定" button;
      // any other result deletes nothing.
      if (question.DoModal(DlgRecallManager::Instance().GetTopWindow()) == kEasyDlgCancel) {
        try {
          BcdEdit::DeleteEntry(item.id);
        } catch (const std::exception& e) {
          LOG_ERROR(L"删除启动项失败，Id：{}，异常信息：{}", AnsiToWide(item.id), Utf8ToWide(std::string(e.what())));
        }
      }
    }
  }
  // Runs while itemLock_ is still held. The list is refreshed after every outcome, a refusal or no
  // selection included.
  UpdateItems();
  return 0;
}

std::vector<BcdMenuItem> BcdMenuDlg::GetItems() {
  std::lock_guard lock(itemLock_);
  return items_;
}
