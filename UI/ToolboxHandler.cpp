/*
 * Fills the toolbox page from the server's tool list and handles clicks on its tiles. Loading runs
 * on the handler's task scheduler: LoadToolsTask fetches and parses the list, then posts the
 * result to the UI thread, where BuildToolPage fills the recommended slots, one section per type
 * and one tile per tool, recording every window by tool id. A click posts ToolClickTask, which
 * opens an installed tool or, by click_type, opens a URL or downloads, checks and runs the
 * program. Progress and state return to the tiles through RunOnUi and UpdateToolState.
 */
#include "UI/ToolboxHandler.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "Share/AppTheme.h"
#include "Share/Log.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/ToolboxDownload.h"
#include "Utility/CjNlohmannJson.h"
#include "Utility/Format.h"
#include "Utility/RegistryKey.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityFileSystem.h"
#include "Utility/UtilityProcess.h"
#include "Utility/UtilityText.h"
#include "net/DownloadHeaders.h"
#include "net/EventReporter.h"
#include "net/HttpClient.h"
#include "net/InternetReachable.h"
#include "net/MakerSettings.h"
#include "net/RequestSign.h"
#include "platform/core/ShowCommands.h"
#include "platform/net/WebOnly.h"
#include "platform/process/ShellExecute.h"
#include "platform/window/Window.h"
#include "toolkit/controls/SProgress.h"
#include "toolkit/core/SStringUtil.h"
#include "uikit/SImageWndEx.h"
#include "uikit/WkeBridge.h"

using nlohmann::json;
using SOUI::EventArgs;
using SOUI::SWindow;

namespace {

// The connection limit for the tool-list request only.
constexpr std::int32_t kListConnectTimeoutMs = 4000;
// Passed to WaitProcessInJob as its period, together with the test of whether to keep waiting.
constexpr std::uint32_t kInstallerWaitPeriodMs = 1000;
// A config longer than this is never looked up in the registry.
constexpr std::size_t kMaxConfigLength = 255;

// Searched in this order; the first root whose subkey named by the tool's config has an existing
// .exe DisplayIcon wins.
const wchar_t* const kUninstallRoots[] = {
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    L"HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};

// The section template: its title and the grid that receives the section's tiles.
const wchar_t kSectionTemplate[] =
    L"\n\t\t\t<window size=\"822,-1\" extend_top=\"28\">"
    L"\n\t\t\t\t<text colorText=\"#000000\">{}</text>"
    L"\n\t\t\t\t<window id=\"{}\" pos=\"0,[21\" size=\"822,-1\" layout=\"gridLayout\" columnCount=\"3\" xInterval=\"21\" "
    L"yInterval=\"21\" xGravity=\"fill\" yGravity=\"fill\">"
    L"\n\t\t\t\t</window>"
    L"\n\t\t\t</window>"
    L"\n\t\t";

// The tile template: icon, name, description, the open button and the download bar.
const wchar_t kToolItemTemplate[] =
    L"\n\t\t\t\t<imgbtn id=\"{}\" size=\"260,106\" skin=\"skin_btn_tool_item_pebble\" trackMouseEvent=\"1\">"
    L"\n\t\t\t\t\t<imgex pos=\"18,30\" size=\"35,35\" filter=\"high\" url=\"{}\"/>"
    L"\n\t\t\t\t\t<text pos=\"71,28\" font=\"size:15\" colorText=\"#121212\">{}</text>"
    L"\n\t\t\t\t\t<text pos=\"71,55\" size=\"171,32\" font=\"size:12\" colorText=\"#999999\" multiLines=\"1\" dotted=\"1\" "
    L"align=\"left\" valign=\"top\">{}</text>"
    L"\n\t\t\t\t\t<imgbtn name=\"btn_open\" pos=\"184,8\" size=\"68,28\" skin=\"skin_btn_tool_item_inner_pebble\" "
    L"font=\"size:14\" colorText=\"#FFFFFF\" visible=\"0\">添加</imgbtn>"
    L"\n\t\t\t\t\t<progress pos=\"0,0\" size=\"-2,-2\" name=\"pg_download\" bkgndskin=\"skin_tool_pg_empty\" "
    L"posskin=\"skin_tool_pg_full\" value=\"0\" msgTransparent=\"1\"/>"
    L"\n\t\t\t\t</imgbtn>"
    L"\n\t\t\t";

// Thrown by the readers below and caught for each element, so one malformed type or tool is
// skipped without losing the rest.
struct WrongType {};

// A known key of another JSON type makes the whole element unreadable; a missing key keeps the
// default.
void ReadInt(const json& element, const char* key, std::int32_t& out) {
  const auto it = element.find(key);
  if (it == element.end() || it->is_null()) return;
  if (!it->is_number_integer()) throw WrongType{};
  const std::int64_t value = it->get<std::int64_t>();
  // Example: 3000000000 is a JSON integer but above INT32_MAX, so the element is rejected instead
  // of being narrowed.
  if (value < INT32_MIN || value > INT32_MAX) throw WrongType{};
  out = static_cast<std::int32_t>(value);
}

void ReadText(const json& element, const char* key, std::string& out) {
  const auto it = element.find(key);
  if (it == element.end() || it->is_null()) return;
  if (!it->is_string()) throw WrongType{};
  out = it->get<std::string>();
}

// Absent keys keep ToolTypeInfo's defaults; a non-object element is rejected whole.
ToolTypeInfo ReadType(const json& element) {
  if (!element.is_object()) throw WrongType{};
  ToolTypeInfo type;
  ReadInt(element, "id", type.id);
  ReadText(element, "name", type.name);
  ReadInt(element, "module", type.module);
  ReadInt(element, "order", type.order);
  return type;
}

// Same rules as ReadType; click_url and config are taken as sent and checked where used, by
// IsMakerToolUrl and IsUsableConfigName.
ToolInfo ReadTool(const json& element) {
  if (!element.is_object()) throw WrongType{};
  ToolInfo tool;
  ReadInt(element, "id", tool.id);
  ReadText(element, "tool_name", tool.tool_name);
  ReadInt(element, "tool_type", tool.tool_type);
  ReadText(element, "logo_url", tool.logo_url);
  ReadInt(element, "click_type", tool.click_type);
  ReadText(element, "click_url", tool.click_url);
  ReadInt(element, "is_recommend", tool.is_recommend);
  ReadText(element, "description", tool.description);
  ReadInt(element, "order", tool.order);
  ReadText(element, "config", tool.config);
  return tool;
}

// Case-insensitive on the last four characters: "C:\App\Tool.EXE" passes, while "tool.exe,0" does
// not.
bool HasExeExtension(const std::wstring& path) {
  if (path.size() < 4) return false;
  std::wstring ext = path.substr(path.size() - 4);
  for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  return ext == L".exe";
}

// A server text as the page draws it: "&" doubled, since the toolkit draws "&x" as an
// underlined accelerator and "&&" as "&".
std::wstring ShownText(const std::string& text) {
  // Example: "A&B" becomes L"A&&B", which the toolkit draws as "A&B".
  std::wstring shown;
  for (wchar_t c : Utf8ToWide(text)) {
    shown.push_back(c);
    if (c == L'&') shown.push_back(L'&');
  }
  return shown;
}

// EscapedWide serves the logo URL, an attribute whose "&" must not be doubled; EscapedShown serves
// drawn text.
std::wstring EscapedWide(const std::string& text) { return SOUI::XmlEscape(Utf8ToWide(text)); }
std::wstring EscapedShown(const std::string& text) { return SOUI::XmlEscape(ShownText(text)); }

// A null context is never cancelled.
bool Cancelled(const std::shared_ptr<task_scheduler::Context>& context) {
  return context && context->GetState() == task_scheduler::Context::kCancel;
}

// kRun maps to empty text; callers log only the other verdicts.
const wchar_t* VerdictText(toolbox::ToolVerdict verdict) {
  switch (verdict) {
    case toolbox::ToolVerdict::kForeignUrl: return L"下载地址不是制造商的https地址";
    case toolbox::ToolVerdict::kNoFile: return L"文件不存在";
    case toolbox::ToolVerdict::kIncomplete: return L"文件未完整下载";
    case toolbox::ToolVerdict::kUntrusted: return L"文件签名校验失败";
    case toolbox::ToolVerdict::kRun: break;
  }
  return L"";
}

}  // namespace

namespace toolbox {

// A reply that is not a JSON object leaves result untouched. code and msg are read separately,
// each keeping its default when of the wrong type, and types and tools are read element by
// element, skipping only unreadable ones.
void ParseToolList(const std::string& body, ToolListResult& result) {
  const json reply = ParseOutsideJson(body);
  if (reply.is_discarded() || !reply.is_object()) return;
  try {
    ReadInt(reply, "code", result.code);
  } catch (const WrongType&) {
  }
  try {
    ReadText(reply, "msg", result.msg);
  } catch (const WrongType&) {
  }
  const auto found = reply.find("result");
  if (found == reply.end() || !found->is_object()) return;
  const json& payload = *found;
  if (const auto types = payload.find("types"); types != payload.end() && types->is_array())
    for (const json& element : *types) {
      try {
        result.types.push_back(ReadType(element));
      } catch (const WrongType&) {
        LOG_WARN(L"工具箱: 跳过无法读取的分类");
      }
    }
  if (const auto tools = payload.find("tools"); tools != payload.end() && tools->is_array())
    for (const json& element : *tools) {
      try {
        result.tools.push_back(ReadTool(element));
      } catch (const WrongType&) {
        LOG_WARN(L"工具箱: 跳过无法读取的工具");
      }
    }
}

// gridId becomes the inner window's id, which AddCategory then looks up to find the grid.
std::wstring SectionXml(const std::string& name, std::int32_t gridId) {
  return fmt::format(fmt::runtime(kSectionTemplate), EscapedShown(name), gridId);
}

std::wstring ToolItemXml(const ToolInfo& tool) {
  // A logo that is not a web URL gives an empty url attribute.
  const std::string logo = platform::net::IsWebUrl(tool.logo_url) ? tool.logo_url : std::string();
  return fmt::format(fmt::runtime(kToolItemTemplate), tool.id, EscapedWide(logo), EscapedShown(tool.tool_name),
                     EscapedShown(tool.description));
}

// The "toolbox" folder under the product's temp directory; DownloadToolFile creates it when
// missing.
std::wstring ToolDownloadFolder() {
  return Utility::JoinPath(Utf8ToWide(Utility::GetProductTempDirectory().string()), L"toolbox");
}

// The name is the MD5 of click_url plus ".exe", so a changed URL gets a new file and two tools
// sharing one URL share one file.
std::wstring ToolDownloadPath(const ToolInfo& tool) {
  return Utility::JoinPath(ToolDownloadFolder(), Utf8ToWide(Utility::Md5OfString(tool.click_url)) + L".exe");
}

// The config is appended to an Uninstall key path, so empty and over-long names and names with a
// backslash, which would name a deeper key, are refused.
bool IsUsableConfigName(const std::string& config) {
  return !config.empty() && config.size() <= kMaxConfigLength && config.find('\\') == std::string::npos;
}

}  // namespace toolbox

ToolboxHandler::ToolboxHandler() : scheduler_(task_scheduler::MakeTaskScheduler()) {}

// The scheduler is stopped and released here, before the members its tasks use are destroyed.
ToolboxHandler::~ToolboxHandler() {
  scheduler_->Stop();
  scheduler_.reset();
}

// host may be the page or an ancestor of it; every later Find goes through the page found here.
void ToolboxHandler::OnInit(SWindow* host) {
  if (!host) return;
  mainWindow_ = host->GetHostHwnd();
  page_ = host->GetName() == L"page_toolbox" ? host : host->FindChildByName(L"page_toolbox");
  if (!page_) {
    LOG_ERROR(L"工具箱: 主窗口中没有page_toolbox");
    return;
  }
  // Hovering either the scroll view or the page gives the scroll view keyboard focus.
  if (SWindow* view = Find(L"scrollview"))
    view->SubscribeEvent(SOUI::EventSwndMouseHover::EventID, SOUI::Subscriber(&ToolboxHandler::OnPageHover, this));
  page_->SubscribeEvent(SOUI::EventSwndMouseHover::EventID, SOUI::Subscriber(&ToolboxHandler::OnPageHover, this));
  OnStart();
}

// Hides the failure status of an earlier attempt; after a successful load the task only shows the
// recommended row again.
void ToolboxHandler::OnStart() {
  if (SWindow* status = Find(L"wnd_status")) status->SetVisible(false, true);
  scheduler_->PostTask(task_scheduler::Scheduler::NewTaskId(),
                       [this](const std::shared_ptr<task_scheduler::Context>& context) { return LoadToolsTask(context); });
}

// Handles no events and no messages: both report nothing handled.
int ToolboxHandler::_HandleEvent(EventArgs*) { return 0; }

BOOL ToolboxHandler::ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD) { return FALSE; }

// Null until OnInit finds the page, so every lookup before then yields null.
SWindow* ToolboxHandler::Find(const wchar_t* name) const { return page_ ? page_->FindChildByName(name) : nullptr; }

// Name to grid id, then id to window; null when either step finds nothing.
SWindow* ToolboxHandler::GridOf(const std::string& name) const {
  const auto it = gridWindows_.find(GetGridId(name));
  return it == gridWindows_.end() ? nullptr : it->second;
}

// A tool can have two windows, its tile and a recommended slot.
std::vector<SWindow*> ToolboxHandler::WindowsOf(std::int32_t toolId) const {
  std::vector<SWindow*> windows;
  const auto [first, last] = toolWindows_.equal_range(toolId);
  for (auto it = first; it != last; ++it) windows.push_back(it->second);
  return windows;
}

// Every page change made from scheduler tasks is posted to the UI thread through here.
void ToolboxHandler::RunOnUi(const std::function<void()>& work) { RunOnUiThread(mainWindow_, work); }

// ---- Loading ---------------------------------------------------------------------------------

ToolListResult ToolboxHandler::GetToolList(const std::shared_ptr<task_scheduler::Context>& context) {
  ToolListResult result;
  // A signed query carrying "dev" and the current theme.
  const ApiParams params = MakeSignedParams({{"dev", "soui"}, {"theme", WideToUtf8(GetAppTheme())}});
  // The path is concatenated directly after AppServerUrl, with no slash added.
  const std::string url = WideToUtf8(maker_settings::AppServerUrl()) + "Index/Driver/toolList?" + JoinQueryParams(params);
  try {
    async_http_client::HttpClient client(url);
    client.SetConnectTimeout(kListConnectTimeoutMs);
    const async_http_client::Response response =
        client.Get(MakeDownloadHeadersFor(url), [&client, &context](std::uint64_t, std::uint64_t) {
          if (Cancelled(context)) client.Cancel();
        });
    // -1 when no reply data came; only a 200 with curl code 0 is parsed, anything else leaves the
    // lists empty.
    result.status = response.Data() ? response.Data()->status : -1;
    if (result.status == 200 && response.CurlCode() == 0) toolbox::ParseToolList(response.Data()->body, result);
  } catch (const std::exception& e) {
    LOG_ERROR(L"工具箱: 请求工具列表失败: {}", Utf8ToWide(e.what()));
  }
  return result;
}

std::int32_t ToolboxHandler::LoadToolsTask(const std::shared_ptr<task_scheduler::Context>& context) {
  // The lock makes loads run one at a time, so the lists are never cleared and filled by two tasks
  // at once.
  std::lock_guard lock(loadMutex_);
  // After one successful load the page is already built; the task only reshows the recommended
  // row.
  if (loaded_) {
    RunOnUi([this] { ShowAdvertRow(); });
    return 0;
  }
  // Nothing on the page refers to the old list: it is replaced only while nothing was built.
  tools_.clear();
  categoryGrids_.clear();
  gridWindows_.clear();
  toolWindows_.clear();
  ToolListResult result = GetToolList(context);
  // tools_ is set even when the task is cancelled, but without loaded_ the next load clears it
  // again.
  tools_ = result.tools;
  if (Cancelled(context)) return 0;
  // An empty tool list is a failure whatever the status; the message depends on whether the
  // internet is reachable.
  if (result.tools.empty()) {
    LOG_ERROR(L"GetToolList请求状态码: {}, 消息: {}", result.status, Utf8ToWide(result.msg));
    if (IsInternetReachable())
      RunOnUi([this] { ShowLoadFailed(); });
    else
      RunOnUi([this] { ShowNetworkUnusable(); });
    return 0;
  }
  // Set only here, so a failed or cancelled load is retried by the next OnStart.
  loaded_ = true;
  std::vector<ToolInfo> recommended;
  std::copy_if(result.tools.begin(), result.tools.end(), std::back_inserter(recommended),
               [](const ToolInfo& t) { return t.is_recommend == 1; });
  // result and recommended are copied into the lambda, since this task's locals are gone when the
  // UI thread runs it.
  RunOnUi([this, result, recommended] { BuildToolPage(result, recommended); });
  return 0;
}

void ToolboxHandler::ShowAdvertRow() {
  if (SWindow* row = Find(L"wnd_adv_top")) row->SetVisible(true, false);
}

// Shows the status block with the given icon and text and hides the recommended row.
void ToolboxHandler::ShowFailure(const wchar_t* skin, const wchar_t* text) {
  if (SWindow* status = Find(L"wnd_status")) status->SetVisible(true, true);
  if (SWindow* row = Find(L"wnd_adv_top")) row->SetVisible(false, true);
  if (SWindow* icon = Find(L"icon_status")) icon->SetAttribute(L"skin", skin);
  if (SWindow* label = Find(L"text_status")) label->SetWindowText(text);
}

void ToolboxHandler::ShowLoadFailed() { ShowFailure(L"skin_icon_system_image_load_failed", L"加载失败，请稍后重试"); }

void ToolboxHandler::ShowNetworkUnusable() {
  ShowFailure(L"skin_icon_system_image_network_unusable", L"加载失败，请检查电脑网络状态");
}

// ---- Building the page -------------------------------------------------------------------------

void ToolboxHandler::BuildToolPage(const ToolListResult& result, const std::vector<ToolInfo>& recommended) {
  // Sections are built before tiles, since AddToolItem finds a tile's grid through the maps
  // AddCategory fills.
  if (!page_) return;
  FillAdvertSlots(recommended);
  if (SWindow* row = Find(L"wnd_adv_top")) row->SetVisible(true, true);
  for (const ToolTypeInfo& type : result.types) AddCategory(type);
  for (const ToolInfo& tool : result.tools) AddToolItem(result, tool);
  page_->Invalidate();
}

void ToolboxHandler::FillAdvertSlots(const std::vector<ToolInfo>& recommended) {
  for (std::size_t i = 0; i < recommended.size(); ++i) {
    // Slots are named wnd_adv_top0, wnd_adv_top1 and so on; a recommended tool with no slot of its
    // index on the page is skipped.
    SWindow* slot = Find(FormatWString(L"wnd_adv_top%d", static_cast<int>(i)).c_str());
    if (!slot) continue;
    const ToolInfo& tool = recommended[i];
    if (SWindow* title = slot->FindChildByName(L"text_title")) title->SetWindowText(ShownText(tool.tool_name));
    if (SWindow* content = slot->FindChildByName(L"text_content")) content->SetWindowText(ShownText(tool.description));
    if (SWindow* icon = slot->FindChildByName(L"img_icon"))
      if (platform::net::IsWebUrl(tool.logo_url)) icon->SetAttribute(L"url", Utf8ToWide(tool.logo_url));
    // The id is stored as its unsigned 32-bit pattern and read back through the same casts, so a
    // negative id survives the round trip.
    slot->SetUserData(static_cast<ULONG_PTR>(static_cast<std::uint32_t>(tool.id)));
    // Registered so that download progress and state reach the slot as well.
    toolWindows_.emplace(tool.id, slot);
    slot->SubscribeEvent(SOUI::EventCmd::EventID, SOUI::Subscriber(&ToolboxHandler::OnToolClick, this));
  }
}

void ToolboxHandler::AddCategory(const ToolTypeInfo& type) {
  SWindow* body = Find(L"wnd_adv_body");
  if (!body) return;
  const std::int32_t id = NextGridId();
  // The section markup is wrapped in <include>, as tiles are in AddToolItem.
  SWindow* section = body->CreateChildrenFromXmlText(L"<include>" + toolbox::SectionXml(type.name, id) + L"</include>");
  // The grid is the section's own child of that id: no tile exists in it yet.
  SWindow* grid = section ? section->FindChildByID(id, 1) : nullptr;
  // The name is mapped even when no grid was found; two types with one name map to the later
  // section's id.
  categoryGrids_[Utf8ToWide(type.name)] = id;
  if (grid) gridWindows_[id] = grid;
}

std::int32_t ToolboxHandler::GetGridId(const std::string& name) const {
  const auto it = categoryGrids_.find(Utf8ToWide(name));
  return it == categoryGrids_.end() ? -1 : it->second;
}

void ToolboxHandler::AddToolItem(const ToolListResult& result, const ToolInfo& tool) {
  // The first type with the tool's tool_type id is used; a tool without one, or whose type has no
  // grid, gets no tile.
  const auto type = std::find_if(result.types.begin(), result.types.end(),
                                 [&tool](const ToolTypeInfo& t) { return t.id == tool.tool_type; });
  if (type == result.types.end()) return;
  const auto grid = gridWindows_.find(GetGridId(type->name));
  if (grid == gridWindows_.end()) return;
  SWindow* tile = grid->second->CreateChildrenFromXmlText(L"<include>" + toolbox::ToolItemXml(tool) + L"</include>");
  if (!tile) return;
  const auto data = static_cast<ULONG_PTR>(static_cast<std::uint32_t>(tool.id));
  toolWindows_.emplace(tool.id, tile);
  tile->SetUserData(data);
  if (SWindow* open = tile->FindChildByName(L"btn_open")) {
    // The open button carries the same id, so its click resolves to the same tool as the tile's.
    open->SetUserData(data);
    open->SubscribeEvent(SOUI::EventCmd::EventID, SOUI::Subscriber(&ToolboxHandler::OnToolClick, this));
  }
  // Clicks on the tile and on its button both run OnToolClick.
  tile->SubscribeEvent(SOUI::EventCmd::EventID, SOUI::Subscriber(&ToolboxHandler::OnToolClick, this));
  tile->SubscribeEvent(SOUI::EventSwndMouseHover::EventID, SOUI::Subscriber(&ToolboxHandler::OnToolHover, this));
  tile->SubscribeEvent(SOUI::EventSwndMouseLeave::EventID, SOUI::Subscriber(&ToolboxHandler::OnToolLeave, this));
}

// ---- Events ----------------------------------------------------------------------------------

bool ToolboxHandler::OnPageHover(EventArgs*) {
  if (SWindow* view = Find(L"scrollview")) view->SetFocus();
  return true;
}

// Linear search by id; the first match is copied into `tool`.
bool ToolboxHandler::FindTool(std::int32_t id, ToolInfo& tool) const {
  const auto it = std::find_if(tools_.begin(), tools_.end(), [id](const ToolInfo& t) { return t.id == id; });
  if (it == tools_.end()) return false;
  tool = *it;
  return true;
}

bool ToolboxHandler::OnToolHover(EventArgs* e) {
  if (SWindow* view = Find(L"scrollview")) view->SetFocus();
  SWindow* tile = e ? e->Sender() : nullptr;
  if (!tile || tile->IsDisabled()) return true;
  // A bar that is not at 0 marks a download under way, so the button is left as it is.
  if (auto* bar = tile->FindChildByName2<SOUI::SProgress>(L"pg_download"); bar && bar->GetValue() != 0) return true;
  SWindow* open = tile->FindChildByName(L"btn_open");
  if (!open) return true;
  ToolInfo tool;
  // The installed test runs on each hover; for registry tools it reads the Uninstall keys every
  // time.
  const bool installed =
      FindTool(static_cast<std::int32_t>(static_cast<std::uint32_t>(tile->GetUserData())), tool) && IsToolInstalled(tool);
  open->SetWindowText(installed ? L"打开" : L"添加");
  open->SetVisible(true, false);
  return true;
}

bool ToolboxHandler::OnToolLeave(EventArgs* e) {
  SWindow* tile = e ? e->Sender() : nullptr;
  if (!tile || tile->IsDisabled()) return true;
  if (SWindow* open = tile->FindChildByName(L"btn_open")) open->SetVisible(false, false);
  return true;
}

bool ToolboxHandler::OnToolClick(EventArgs* e) {
  SWindow* sender = e ? e->Sender() : nullptr;
  if (!sender) return true;
  ToolInfo tool;
  if (!FindTool(static_cast<std::int32_t>(static_cast<std::uint32_t>(sender->GetUserData())), tool)) return true;
  // The task's id joins the tool's name and id. `sender` is captured as a raw pointer and touched
  // only in work posted to the UI thread.
  scheduler_->PostTask(tool.tool_name + std::to_string(tool.id),
                       [this, tool, sender](const std::shared_ptr<task_scheduler::Context>& context) {
                         return ToolClickTask(tool, sender, context);
                       });
  if (SWindow* view = Find(L"scrollview")) view->SetFocus();
  return true;
}

// ---- Clicks ----------------------------------------------------------------------------------

std::int32_t ToolboxHandler::ToolClickTask(const ToolInfo& tool, SWindow* sender,
                                           const std::shared_ptr<task_scheduler::Context>& context) {
  // The usage report identifies the tool by id; the action is added below.
  std::map<std::wstring, std::wstring> params{{L"event_type", L"ad"}, {L"ad_app", std::to_wstring(tool.id)}};
  if (IsToolInstalled(tool)) {
    OpenInstalledTool(tool);
    // Action 4 reports an open; otherwise the tool's click_type is the action.
    params[L"action"] = L"4";
  } else {
    // The button is hidden on the UI thread before the download starts.
    RunOnUi([sender] {
      if (SWindow* open = sender->FindChildByName(L"btn_open")) open->SetVisible(false, false);
    });
    params[L"action"] = std::to_wstring(tool.click_type);
    DownloadAndRunTool(tool, context);
  }
  // Sent only after the open or the whole download and run has finished, since both run in this
  // task.
  ReportUsageEvent(L"MainWnd", L"", L"process", params, L"parameter");
  return 0;
}

// click_type 3 looks only at the downloaded file; every other type searches the Uninstall keys
// named by config.
std::wstring ToolboxHandler::FindInstalledPath(const ToolInfo& tool) const {
  // Example: a 5000000-byte file with the record "5000000 …" counts; with no record CompletedSize
  // is -1, which no file size equals.
  if (tool.click_type == 3) {
    const std::wstring path = toolbox::ToolDownloadPath(tool);
    // Only a download this program completed counts; the full checks come before it runs.
    return Utility::PathFileExistsNoRedirect(path) &&
                   toolbox::CompletedSize(path) == static_cast<std::int64_t>(Utility::GetFileSize(path))
               ? path
               : std::wstring();
  }
  if (!toolbox::IsUsableConfigName(tool.config)) return {};
  const std::wstring config = Utf8ToWide(tool.config);
  for (const wchar_t* root : kUninstallRoots) {
    const std::wstring key = std::wstring(root) + L"\\" + config;
    // A missing key is skipped without opening it; an exception while reading one moves on to the
    // next root.
    if (!RegistryKeyExists(key, L"")) continue;
    try {
      RegistryKey opened(key, L"");
      const RegistryValue value = opened.GetValue(L"DisplayIcon");
      if (!value.Exists()) continue;
      const std::wstring path = value.ToString();
      // DisplayIcon must name an existing path ending in .exe.
      if (HasExeExtension(path) && Utility::PathFileExistsNoRedirect(path)) return path;
    } catch (const std::exception&) {
      continue;
    }
  }
  return {};
}

// Empty means not installed; the path's existence is tested again here.
bool ToolboxHandler::IsToolInstalled(const ToolInfo& tool) const {
  const std::wstring path = FindInstalledPath(tool);
  return !path.empty() && Utility::PathFileExistsNoRedirect(path);
}

// A downloaded tool passes the full gates again before each open and is deleted with its record
// and signature when it fails; a registry-found program is started as found.
void ToolboxHandler::OpenInstalledTool(const ToolInfo& tool) {
  const std::wstring path = FindInstalledPath(tool);
  if (path.empty() || !Utility::PathFileExistsNoRedirect(path)) return;
  if (tool.click_type == 3) {
    const toolbox::ToolVerdict verdict = toolbox::ToolRunVerdict(tool.click_url, path);
    if (verdict != toolbox::ToolVerdict::kRun) {
      LOG_ERROR(L"工具箱: {} 不运行并已删除: {}", path, std::wstring(VerdictText(verdict)));
      toolbox::DiscardToolFile(path);
      return;
    }
  }
  platform::ShellExecuteW(nullptr, L"open", path.c_str(), L"", nullptr, SW_SHOWNORMAL);
}

void ToolboxHandler::DownloadAndRunTool(const ToolInfo& tool, const std::shared_ptr<task_scheduler::Context>& context) {
  // Type 1 opens click_url in the shell; nothing is downloaded.
  if (tool.click_type == 1) {
    uikit::OpenInShell(Utf8ToWide(tool.click_url));
    return;
  }
  const std::wstring path = toolbox::ToolDownloadPath(tool);
  // Only types 2 and 3 are downloads; any other type is logged and ignored.
  if (tool.click_type != 2 && tool.click_type != 3) {
    LOG_WARN(L"工具箱: 未知的点击类型 {}", tool.click_type);
    return;
  }
  // A URL off the maker's hosts is never fetched; a file left from before under that name is
  // deleted and the tile reset.
  if (!toolbox::IsMakerToolUrl(tool.click_url)) {
    LOG_ERROR(L"工具箱: {} 的下载地址不是制造商的https地址，不下载", Utf8ToWide(tool.tool_name));
    toolbox::DiscardToolFile(path);
    RunOnUi([this, tool] { UpdateToolState(tool, 0, false, true); });
    return;
  }
  auto stop = [context] { return Cancelled(context); };
  // The file name matches the one ToolDownloadPath builds, so `path` names the downloaded file.
  DownloadToolFile(
      toolbox::ToolDownloadFolder(), Utf8ToWide(Utility::Md5OfString(tool.click_url)) + L".exe", tool.click_url,
      [this, tool, context](std::int32_t percent, std::int32_t) {
        // Each report is posted to the UI; returning false once the context is cancelled stops the
        // transfer.
        RunOnUi([this, tool, percent] { UpdateToolState(tool, percent, false, false); });
        return !Cancelled(context);
      },
      stop);
  // Reset whatever happened, so no bar stays part-filled.
  RunOnUi([this, tool] { UpdateToolState(tool, 0, false, true); });
  if (Cancelled(context)) return;

  // A signature is fetched only for a complete download; otherwise ToolRunVerdict fails without
  // another request.
  if (Utility::PathFileExistsNoRedirect(path) && toolbox::MatchesCompletionRecord(path))
    toolbox::FetchToolSignature(tool.click_url, path, stop);
  // A failing file is deleted, so the next click downloads it again.
  const toolbox::ToolVerdict verdict = toolbox::ToolRunVerdict(tool.click_url, path);
  if (verdict != toolbox::ToolVerdict::kRun) {
    LOG_ERROR(L"工具箱: {} 不运行并已删除: {}", path, std::wstring(VerdictText(verdict)));
    toolbox::DiscardToolFile(path);
    return;
  }
  if (Cancelled(context)) return;

  // Type 2 is an installer started as the logged-on user and waited on; type 3 is opened through
  // the shell.
  if (tool.click_type == 2) {
    // Quoted, so a path with spaces stays one argument.
    HANDLE process = Utility::CreateProcessAsLoggedOnUser(L"\"" + path + L"\"", false, false, 0);
    if (!process) {
      LOG_ERROR(L"工具箱: 安装程序无法启动: {}", path);
      return;
    }
    // The tile shows "安装中" and stays disabled while the installer runs; the wait's test turns
    // false once the context is cancelled.
    RunOnUi([this, tool] { UpdateToolState(tool, 0, true, true); });
    Utility::WaitProcessInJob(process, kInstallerWaitPeriodMs, [context] { return !Cancelled(context); });
    RunOnUi([this, tool] { UpdateToolState(tool, 0, false, true); });
  } else {
    platform::ShellExecuteW(nullptr, L"open", path.c_str(), L"", nullptr, SW_SHOWNORMAL);
  }
}

// Applies to every window of the tool, tile and recommended slot alike; busy shows the disabled
// "安装中" button, otherwise the button is hidden and enabled again and the bar takes percent, or 0
// when reset.
void ToolboxHandler::UpdateToolState(const ToolInfo& tool, std::int32_t percent, bool busy, bool reset) {
  const auto [first, last] = toolWindows_.equal_range(tool.id);
  for (auto it = first; it != last; ++it) {
    SWindow* window = it->second;
    auto* bar = window->FindChildByName2<SOUI::SProgress>(L"pg_download");
    SWindow* open = window->FindChildByName(L"btn_open");
    // A window without btn_open is neither disabled nor enabled again here; only its bar changes.
    if (busy) {
      if (bar) bar->SetValue(0);
      if (open) {
        open->SetWindowText(L"安装中");
        open->SetVisible(true, true);
        open->EnableWindow(false, true);
        window->EnableWindow(false, true);
      }
    } else {
      if (open) {
        open->SetVisible(false, true);
        open->EnableWindow(true, true);
        window->EnableWindow(true, true);
      }
      if (bar) bar->SetValue(reset ? 0 : percent);
    }
  }
}
