#pragma once
// The toolbox page ("LAYOUT:XML_PAGE_TOOLBOX", page "page_toolbox"): the maker's list of
// utility programs, the recommended ones in the three advert slots and every tool as a tile in
// its category's section; a click opens an installed tool, opens a web page, or downloads the
// tool (UI/ToolboxDownload.h) and runs its installer or the portable program, with the progress
// drawn on the slot and the tile.
//
// The main window constructs the handler, calls OnInit with its root from its initialisation and
// OnStart on every switch to the page. Loading and clicks run on the handler's own scheduler;
// every change of the page runs on the UI thread (workers go through RunOnUiThread to the main
// window, which serves message 32774). Destroying the handler cancels its tasks and joins them:
// a transfer stops at its next block (a stalled one at the HTTP client's next progress call),
// an installer's wait ends and its job's processes are ended, and nothing is started.
//
// Server texts are XML-escaped before they enter the section and tile templates; a "logo_url"
// that is not http(s) is left out; a "config" with a backslash or over 255 characters names no
// registry key. Grids are kept by name, never looked up by an id a tool could share. A program
// runs only after the gates of ToolRunVerdict (https on a maker host, completion record, code
// trust); installers start without the elevated flag.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Share/TaskScheduler.h"
#include "platform/core/WinTypes.h"
#include "toolkit/window/SEvents.h"
#include "toolkit/window/SWindow.h"

struct ToolTypeInfo {
  std::int32_t id = 0;
  std::string name;
  std::int32_t module = 0;
  std::int32_t order = 0;
};

struct ToolInfo {
  std::int32_t id = 0;
  std::string tool_name;
  std::int32_t tool_type = 0;
  std::string logo_url;
  std::int32_t click_type = 0;  // 1 web page, 2 installer, 3 portable program
  std::string click_url;
  std::int32_t is_recommend = 0;
  std::string description;
  std::int32_t order = 0;
  std::string config;
};

struct ToolListResult {
  std::int32_t status = -1;  // the HTTP status; -1 without a reply
  std::int32_t code = 0;
  std::string msg;
  std::vector<ToolTypeInfo> types;
  std::vector<ToolInfo> tools;
};

namespace toolbox {

// The reply's body read as the tool list (status, code and msg as far as present). An element
// that is not an object, or whose known key holds a value of another JSON type, is skipped.
void ParseToolList(const std::string& body, ToolListResult& result);
// The section and tile markup with the texts escaped (numbers in decimal).
std::wstring SectionXml(const std::string& name, std::int32_t gridId);
std::wstring ToolItemXml(const ToolInfo& tool);
// Where a tool's download goes: <product temp>\toolbox\<MD5 of click_url>.exe.
std::wstring ToolDownloadFolder();
std::wstring ToolDownloadPath(const ToolInfo& tool);
// "config" usable as a key name below the uninstall roots.
bool IsUsableConfigName(const std::string& config);

}  // namespace toolbox

class ToolboxHandler {
 public:
  ToolboxHandler();
  virtual ~ToolboxHandler();
  ToolboxHandler(const ToolboxHandler&) = delete;
  ToolboxHandler& operator=(const ToolboxHandler&) = delete;

  void OnInit(SOUI::SWindow* host);
  void OnStart();
  SOUI::SWindow* GetPage() const { return page_; }
  SOUI::SWindow* GetRootWindow() const { return page_; }

  // The event map has no entries: every event answers 0.
  virtual int _HandleEvent(SOUI::EventArgs* e);
  // Handles no message.
  BOOL ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD mapId);

  // What the page is built from (tests).
  bool IsLoaded() const { return loaded_; }
  std::vector<ToolInfo> Tools() const { return tools_; }
  // The grid window of a category name; null when no section has it.
  SOUI::SWindow* GridOf(const std::string& name) const;
  // Windows showing a tool (slot and tile).
  std::vector<SOUI::SWindow*> WindowsOf(std::int32_t toolId) const;

  // The tool list request (signed, over HTTPS to the maker's API host). A cancel of the context
  // ends a request under way at the client's next progress call.
  ToolListResult GetToolList(const std::shared_ptr<task_scheduler::Context>& context = nullptr);
  // Installed lookup: a portable program's completed download, else the "DisplayIcon" of the
  // first of the three uninstall roots that names an existing .exe; empty without a hit.
  std::wstring FindInstalledPath(const ToolInfo& tool) const;
  bool IsToolInstalled(const ToolInfo& tool) const;

 private:
  std::int32_t LoadToolsTask(const std::shared_ptr<task_scheduler::Context>& context);
  std::int32_t ToolClickTask(const ToolInfo& tool, SOUI::SWindow* sender,
                             const std::shared_ptr<task_scheduler::Context>& context);
  void DownloadAndRunTool(const ToolInfo& tool, const std::shared_ptr<task_scheduler::Context>& context);
  void OpenInstalledTool(const ToolInfo& tool);

  void ShowAdvertRow();
  void ShowLoadFailed();
  void ShowNetworkUnusable();
  void ShowFailure(const wchar_t* skin, const wchar_t* text);
  void BuildToolPage(const ToolListResult& result, const std::vector<ToolInfo>& recommended);
  void FillAdvertSlots(const std::vector<ToolInfo>& recommended);
  void AddCategory(const ToolTypeInfo& type);
  void AddToolItem(const ToolListResult& result, const ToolInfo& tool);
  std::int32_t NextGridId() { return nextGridId_++; }
  std::int32_t GetGridId(const std::string& name) const;
  bool FindTool(std::int32_t id, ToolInfo& tool) const;
  void UpdateToolState(const ToolInfo& tool, std::int32_t percent, bool busy, bool reset);
  void RunOnUi(const std::function<void()>& work);

  bool OnPageHover(SOUI::EventArgs* e);
  bool OnToolHover(SOUI::EventArgs* e);
  bool OnToolLeave(SOUI::EventArgs* e);
  bool OnToolClick(SOUI::EventArgs* e);
  SOUI::SWindow* Find(const wchar_t* name) const;

  SOUI::SWindow* page_ = nullptr;
  HWND mainWindow_ = nullptr;
  std::int32_t nextGridId_ = 1888;
  bool loaded_ = false;
  std::mutex loadMutex_;
  std::vector<ToolInfo> tools_;
  std::map<std::wstring, std::int32_t> categoryGrids_;
  std::map<std::int32_t, SOUI::SWindow*> gridWindows_;
  std::multimap<std::int32_t, SOUI::SWindow*> toolWindows_;
  std::unique_ptr<task_scheduler::Scheduler> scheduler_;
};
