/*
 * Loads the image catalogue on a worker task and drives the dialog's states from it.
 * `OnInitDialog` builds the tile adapter, posts the loading state and queues `LoadImageList`. The
 * worker probes the network, sends a signed GET, reads the reply into `groups_` with the tolerant
 * readers below, and posts one message id back to the UI thread. `OnInvokeMethod` maps each id to
 * panel visibility and status text; on success `FillList` shows the family buttons, picks the
 * preselected image and hands the groups to the adapter. `request_`, under `requestMutex_`, links
 * the worker's HTTP client to the destructor, which cancels it.
 */
#include "UI/SelectSystemDlg.h"

#include <exception>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "Share/AppTheme.h"
#include "Share/Log.h"
#include "Utility/CjNlohmannJson.h"
#include "Utility/TextConvert.h"
#include "Utility/UtilityText.h"
#include "net/DownloadHeaders.h"
#include "net/HttpClient.h"
#include "net/InternetReachable.h"
#include "net/MakerSettings.h"
#include "net/RequestSign.h"
#include "platform/core/Clock.h"
#include "toolkit/controls/STileView.h"
#include "uikit/SDlgBase.h"

using namespace SOUI;
using json = nlohmann::json;

namespace {

// The four families that have a group button, and the buttons' names.
struct FamilyButton {
  const char* key;
  const wchar_t* name;
};
// `FillList` stores each key pointer as its button's user data, and `OnBtnSelection` reads it back
// as the group key. These are string literals, so the pointers stay valid for the program's life.
constexpr FamilyButton kFamilies[] = {{"win7", L"btn_selection_win7"},
                                      {"win8", L"btn_selection_win8"},
                                      {"win10", L"btn_selection_win10"},
                                      {"win11", L"btn_selection_win11"}};

// ---- Reading the reply: a known key of another type than read is an error of its element ----

struct WrongType {};

// Returns a pointer into `object`, or null when the key is absent; an absent key leaves the
// caller's field at its default.
const json* Member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void ReadText(const json& object, const char* key, std::string& field) {
  if (const json* value = Member(object, key)) {
    // A present key of another type throws `WrongType`, which the element's caller catches to skip
    // the whole element, not just this field.
    if (!value->is_string()) throw WrongType{};
    field = value->get<std::string>();
  }
}

// An integer within [low, high]; reals, texts and numbers out of range are of another type.
std::int64_t IntegerOf(const json& value, std::int64_t low, std::int64_t high) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // Unsigned JSON numbers are checked against `high` only; the `high < 0` test keeps a negative
    // bound from being cast to a huge unsigned value.
    if (high < 0 || number > static_cast<std::uint64_t>(high)) throw WrongType{};
    return static_cast<std::int64_t>(number);
  }
  // Reals such as 1.5, strings, booleans and null all fail here.
  if (!value.is_number_integer()) throw WrongType{};
  const auto number = value.get<std::int64_t>();
  if (number < low || number > high) throw WrongType{};
  return number;
}

template <typename T>
void ReadInteger(const json& object, const char* key, T& field) {
  // The bounds are T's own, so a value that does not fit is rejected rather than truncated: with T
  // = std::int32_t, 3000000000 throws `WrongType`.
  if (const json* value = Member(object, key))
    field = static_cast<T>(IntegerOf(*value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

MirrorInfo ReadImage(const json& element) {
  if (!element.is_object()) throw WrongType{};
  MirrorInfo image;
  ReadText(element, "mirror_val", image.mirror_val);
  ReadText(element, "mirror_name", image.mirror_name);
  // Any integer is accepted here, but only exactly 1 sets the flag; 0 or 2 give false, while a
  // string throws and drops the image.
  if (const json* value = Member(element, "is_recommend"))
    image.is_recommend = IntegerOf(*value, std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max()) == 1;
  ReadInteger(element, "mirror_index", image.mirror_index);
  ReadText(element, "arch", image.arch);
  ReadInteger(element, "mirror_size", image.mirror_size);
  ReadText(element, "update_time", image.update_time);
  ReadText(element, "mirror_url", image.mirror_url);
  ReadText(element, "mirror_suffix", image.mirror_suffix);
  ReadText(element, "mirror_md5", image.mirror_md5);
  ReadInteger(element, "mirror_version", image.mirror_version);
  // "version" only when it is a text; another type leaves it empty.
  if (const json* value = Member(element, "version"); value && value->is_string()) image.version = value->get<std::string>();
  return image;
}

MirrorGroup ReadGroup(const json& element) {
  if (!element.is_object()) throw WrongType{};
  MirrorGroup group;
  ReadText(element, "system_val", group.system_val);
  ReadText(element, "system_name", group.system_name);
  ReadText(element, "logo_url", group.logo_url);
  // A missing or non-array "data" gives a group with no images, which is still returned. Each bad
  // image is skipped on its own, and the group is kept.
  if (const json* data = Member(element, "data"); data && data->is_array()) {
    for (const json& item : *data) {
      try {
        group.data.push_back(ReadImage(item));
      } catch (const WrongType&) {
        LOG_WARN(L"SelectSystemDlg,跳过类型不符的镜像项");
      }
    }
  }
  return group;
}

}  // namespace

SelectSystemDlg::SelectSystemDlg(bool online, int workflow)
    : EasyDlgBase(L"LAYOUT:XML_DLG_SELECT_SYSTEM"),
      online_(online),
      workflow_(workflow),
      scheduler_(task_scheduler::MakeTaskScheduler()) {}

// The cancel runs under the lock that `FetchImageList` takes before sending, so either the request
// is seen here or the worker sees `closing_`. The scheduler is then stopped before any member the
// worker touches is destroyed.
SelectSystemDlg::~SelectSystemDlg() {
  {
    // A request under way ends at its next progress call; one not made yet is never sent.
    std::lock_guard lock(requestMutex_);
    closing_ = true;
    if (request_) request_->Cancel();
  }
  scheduler_->Stop();
  scheduler_.reset();
  // The view may keep the adapter longer than this dialog lives.
  if (adapter_) adapter_->SetOnSelected({});
}

// `root_` is null until `OnInitDialog`, so every lookup before then yields null and each caller
// skips its control.
SWindow* SelectSystemDlg::Find(const wchar_t* name) const { return root_ ? root_->FindChildByName(name) : nullptr; }

int SelectSystemDlg::OnInitDialog(SDlgBase* dialog, HWND, LPARAM) {
  root_ = dialog;
  if (SWindow* title = Find(L"text_title")) title->SetWindowText(L"Pebble一键重装系统");
  // The dots run from the start; `OnInvokeMethod` kills this timer on the first state that is not
  // loading.
  dialog->SetTimer(kDotsTimerId, kDotsTimerMs);

  // `ReadMachineFacts` is virtual and is called here rather than in the constructor, so a subclass
  // override takes effect.
  adapter_ = SAutoRefPtr<SystemInfoTileViewAdapter>::Adopt(new SystemInfoTileViewAdapter(online_, ReadMachineFacts()));
  // The lambda captures `this`; the destructor clears it, because the view may outlive the dialog.
  adapter_->SetOnSelected([this](const SelectedSystemImageInfo& image) { OnImageSelected(image); });
  if (auto* view = sobj_cast<STileView>(Find(L"tv_system_image")))
    view->SetAdapter(adapter_);
  else
    LOG_ERROR(L"SelectSystemDlg::OnInitDialog,the layout has no tv_system_image");

  // The loading state is posted before the worker is queued.
  PostUiCall(kMsgLoading, [this](const std::string& id) { OnInvokeMethod(id); });
  scheduler_->Post([this](const std::shared_ptr<task_scheduler::Context>& context) { return LoadImageList(context); });
  return 0;
}

// The dots cycle "." → ".." → "..." → "." : appending to "..." gives size 4, which resets to a
// single dot.
void SelectSystemDlg::OnTimer(UINT_PTR id) {
  if (id != kDotsTimerId) return;
  dots_ += L".";
  if (dots_.size() > 3) dots_ = L".";
  if (SWindow* text = Find(L"text_status_ex")) text->SetWindowText(dots_);
}

void SelectSystemDlg::Report(const std::shared_ptr<task_scheduler::Context>& context, const char* id) {
  // A cancelled context reports nothing, so no UI call is posted for a dialog being torn down; a
  // null context always reports.
  if (context && context->GetState() == task_scheduler::Context::kCancel) return;
  PostUiCall(id, [this](const std::string& name) { OnInvokeMethod(name); });
}

std::int32_t SelectSystemDlg::LoadImageList(const std::shared_ptr<task_scheduler::Context>& context) {
  LOG_TRACE(L"===BEGIN=== 加载系统镜像列表开始 ===BEGIN===");
  // Every path, including exceptions from the network or the parser, ends in exactly one `Report`;
  // the return value is always 0.
  const char* id = kMsgLoadFailed;
  try {
    id = FetchImageList(context);
  } catch (const std::exception& e) {
    LOG_ERROR(L"加载系统镜像列表失败：{}", Utf8ToWide(std::string(e.what())));
    id = kMsgLoadFailed;
  } catch (...) {
    LOG_ERROR(L"加载系统镜像列表失败：{}", std::wstring(L"unknown"));
    id = kMsgLoadFailed;
  }
  Report(context, id);
  LOG_TRACE(L"===END=== 加载系统镜像列表结束 ===END===");
  return 0;
}

const char* SelectSystemDlg::FetchImageList(const std::shared_ptr<task_scheduler::Context>& context) {
  if (!IsInternetReachable()) {
    // The loading panel stays up for `kOfflinePauseMs` (1500 ms) before the network failure id is
    // returned.
    platform::Sleep(kOfflinePauseMs);
    return kMsgNetworkUnusable;
  }
  const ApiParams params = MakeSignedParams({{"dev", "soui"}, {"theme", WideToUtf8(GetAppTheme())}});
  const std::string url =
      WideToUtf8(maker_settings::AppServerUrl()) + "Index/Winre/getMirrorList?" + JoinQueryParams(params);
  async_http_client::HttpClient client(url);
  client.SetConnectTimeout(kConnectTimeoutMs);
  client.SetTimeout(maker_settings::CatalogueTimeoutMs());
  {
    std::lock_guard lock(requestMutex_);
    // Testing `closing_` and the context and registering `request_` happen under one lock. A close
    // that came first cancels the client before `Get`, so the call ends without a usable reply.
    if (closing_ || (context && context->GetState() == task_scheduler::Context::kCancel)) client.Cancel();
    request_ = &client;
  }
  // The guard clears `request_` on every exit, exceptions included. It is declared after `client`,
  // so it runs before `client` is destroyed, and the destructor can never cancel a dead object.
  struct Unregister {
    SelectSystemDlg* dlg;
    ~Unregister() {
      std::lock_guard lock(dlg->requestMutex_);
      dlg->request_ = nullptr;
    }
  } unregister{this};

  const async_http_client::Response response = client.Get(MakeDownloadHeadersFor(url));
  // No response data is logged as status -1 and treated as a failure.
  const int status = response.Data() ? response.Data()->status : -1;
  // A transfer that broke off after the status line (time-out, cancel) has no whole body.
  if (status != 200 || response.CurlCode() != 0) {
    LOG_ERROR(L"获取系统镜像列表失败：HTTP {}，传输码 {}", status, response.CurlCode());
    return kMsgLoadFailed;
  }
  std::optional<std::vector<MirrorGroup>> groups = ParseImageList(response.Data()->body);
  if (!groups) return kMsgLoadFailed;
  SystemImageCatalog::NoteImageHosts(url, *groups);
  // `groups_` is written on the worker thread; the UI thread reads it only in `FillList`, which
  // runs after the success id posted later by `Report`.
  groups_ = std::move(*groups);
  return kMsgLoadSuccess;
}

std::optional<std::vector<MirrorGroup>> SelectSystemDlg::ParseImageList(const std::string& body) {
  const json reply = ParseOutsideJson(body);
  // A body that does not parse comes back as a discarded value, so bad syntax ends here without
  // throwing.
  if (reply.is_discarded() || !reply.is_object()) return std::nullopt;
  const json* code = Member(reply, "code");
  const json* result = Member(reply, "result");
  // "code" must be an integer equal to 200; the string "200" or the real 200.0 is rejected.
  if (!code || !result || !code->is_number_integer() || code->get<std::int64_t>() != 200) return std::nullopt;
  if (!result->is_array()) {
    LOG_ERROR(L"{}", std::wstring(L"JSON对象不是Array"));
    return std::nullopt;
  }
  std::vector<MirrorGroup> groups;
  // Bad groups are skipped one by one, so an array of only bad elements yields an empty catalogue,
  // which still counts as a success.
  for (const json& element : *result) {
    try {
      groups.push_back(ReadGroup(element));
    } catch (const WrongType&) {
      LOG_WARN(L"SelectSystemDlg,跳过类型不符的系统分组");
    }
  }
  return groups;
}

void SelectSystemDlg::OnInvokeMethod(const std::string& id) {
  // Each state first clears the dots and enables the close box; the loading state disables the
  // close box again below.
  if (SWindow* ex = Find(L"text_status_ex")) ex->SetWindowText(L"");
  if (SWindow* close = Find(L"btn_close")) close->EnableWindow(true);
  if (id == kMsgLoading) dots_.clear();

  struct StateRow {
    const char* id;
    bool header, content, bottom, status;
    const wchar_t* skin;  // null: unchanged
    const wchar_t* text;  // null: unchanged
  };
  static constexpr StateRow kStates[] = {
      {kMsgLoading, false, false, false, true, L"skin_icon_system_image_loading", L"加载中"},
      {kMsgEmpty, true, false, false, true, L"skin_icon_system_image_empty", L"暂无内容"},
      {kMsgNotEmpty, true, true, true, false, nullptr, nullptr},
      {kMsgNetworkUnusable, false, false, false, true, L"skin_icon_system_image_network_unusable",
       L"加载失败，请检查电脑网络状态"},
      {kMsgLoadFailed, false, false, false, true, L"skin_icon_system_image_load_failed", L"加载失败，请稍后重试"},
      {kMsgLoadSuccess, true, true, true, false, nullptr, nullptr},
  };
  const StateRow* row = nullptr;
  // An id not in the table returns here with the panels unchanged, though the text and close-box
  // steps above have already run.
  for (const StateRow& r : kStates)
    if (id == r.id) row = &r;
  if (!row) return;

  // Every state after loading ends the dots; the worker never touches the timer.
  if (id != kMsgLoading && root_) root_->KillTimer(kDotsTimerId);
  auto show = [this](const wchar_t* name, bool visible) {
    if (SWindow* w = Find(name)) w->SetAttribute(L"visible", visible ? L"1" : L"0");
  };
  show(L"wnd_header", row->header);
  show(L"wnd_content", row->content);
  show(L"wnd_bottom", row->bottom);
  show(L"wnd_status", row->status);
  if (row->skin)
    if (SWindow* icon = Find(L"icon_status")) icon->SetAttribute(L"skin", row->skin);
  if (row->text)
    if (SWindow* text = Find(L"text_status")) text->SetWindowText(row->text);
  if (id == kMsgLoading) {
    if (SWindow* close = Find(L"btn_close")) close->EnableWindow(false);
  } else if (id == kMsgLoadSuccess) {
    // Only the catalogue load rebuilds the list; `kMsgEmpty` and `kMsgNotEmpty` from a group
    // switch only change which panels are visible.
    FillList();
  }
}

void SelectSystemDlg::FillList() {
  for (const FamilyButton& family : kFamilies)
    if (SWindow* button = Find(family.name)) button->SetUserData(reinterpret_cast<ULONG_PTR>(family.key));

  std::optional<BestImageMatch> best = SystemImageCatalog::SelectBestImageForMachine(groups_);
  // When the catalogue service finds no match, the first image of the first group is used. This
  // happens only if that first group has images, even when later groups do.
  if (!best && !groups_.empty() && !groups_.front().data.empty()) {
    BestImageMatch first;
    first.image.system_val = groups_.front().system_val;
    first.image.system_name = groups_.front().system_name;
    first.image.logo_url = groups_.front().logo_url;
    first.image.image = groups_.front().data.front();
    first.matchText = SystemImageCatalog::MakeImageMatchText(groups_.front(), groups_.front().data.front());
    best = std::move(first);
  }
  // The caller's initial selection wins; the best match fills it only when none was given.
  if (initial_.system_val.empty() && best) initial_ = best->image;

  // `SetSystemGroups` clears the adapter's extra text, so `SetExtraText` must come after it.
  adapter_->SetSystemGroups(groups_);
  if (best) adapter_->SetExtraText(best->matchText);

  // Every family button is hidden first; only families present in the catalogue with at least one
  // image are shown again below.
  for (const FamilyButton& family : kFamilies)
    if (SWindow* button = Find(family.name)) {
      button->SetAttribute(L"visible", L"0");
      button->SetAttribute(L"display", L"0");
    }

  SWindow* outer = Find(L"wnd_header");
  // The buttons' container is a child named "wnd_header" inside the outer window of the same name.
  SWindow* container = outer ? outer->FindChildByName(L"wnd_header") : nullptr;
  std::vector<SWindow*> shown;
  for (const MirrorGroup& group : groups_) {
    const std::string key = ToLowerA(group.system_val);
    SWindow* button = nullptr;
    for (const FamilyButton& family : kFamilies)
      if (key == family.key) button = Find(family.name);
    // A group whose key is not one of the four families, or whose image list is empty, gets no
    // button and is only logged.
    if (button && !group.data.empty()) {
      button->SetAttribute(L"visible", L"1");
      button->SetAttribute(L"display", L"1");
      shown.push_back(button);
    } else {
      LOG_ERROR(L"非法参数，只支持{}、{}、{}、{}", std::wstring(L"win7"), std::wstring(L"win8"), std::wstring(L"win10"),
                std::wstring(L"win11"));
    }
  }
  // Each shown button that is a direct child of the container is removed and re-inserted with the
  // previously placed button as `after`, so the container follows the catalogue's order.
  if (container && !shown.empty()) {
    SWindow* after = nullptr;
    for (SWindow* button : shown) {
      if (button->GetParent() != container) continue;
      container->RemoveChild(button);
      container->InsertChild(button, after);
      after = button;
    }
    container->RequestRelayout();
  }
  for (const FamilyButton& family : kFamilies)
    if (SWindow* button = Find(family.name))
      button->SubscribeEvent(EventCmd::EventID, Subscriber(&SelectSystemDlg::OnBtnSelection, this));

  // The first shown family is selected first. The caller's family follows only if its button is
  // visible, and `SelectImage` then sets the real tile, since each `FireCommand` resets the index
  // to 0.
  if (!shown.empty()) shown.front()->FireCommand();
  if (!initial_.system_val.empty()) {
    const std::string key = ToLowerA(initial_.system_val);
    for (const FamilyButton& family : kFamilies)
      if (key == family.key)
        if (SWindow* button = Find(family.name); button && button->IsVisible()) button->FireCommand();
  }
  adapter_->SelectImage(initial_);
  if (SWindow* view = Find(L"tv_system_image")) view->SetFocus();
}

bool SelectSystemDlg::OnBtnSelection(EventArgs* evt) {
  SWindow* sender = evt->Sender();
  // The family buttons act as a radio group by hand: all are cleared, then the sender is checked.
  for (const FamilyButton& family : kFamilies)
    if (SWindow* button = Find(family.name)) button->SetCheck(false);
  if (sender) sender->SetCheck(true);
  // The index is reset before the group switch, so a new family starts at its first tile.
  adapter_->SetSelectedIndex(0);
  const char* key = sender ? reinterpret_cast<const char*>(sender->GetUserData()) : nullptr;
  // A null user data pointer gives the empty key, which leaves the adapter with an empty current
  // group and no selection.
  adapter_->SetCurrentGroup(key ? key : "");
  PostUiCall(adapter_->GetCurrentGroup().data.empty() ? kMsgEmpty : kMsgNotEmpty,
             [this](const std::string& id) { OnInvokeMethod(id); });
  if (SWindow* view = Find(L"tv_system_image")) view->SetFocus();
  return true;
}

void SelectSystemDlg::OnImageSelected(const SelectedSystemImageInfo& image) {
  // The adapter reports each time the selected tile is built, so `selected_` always holds the last
  // image shown as selected.
  selected_ = image;
  if (SWindow* text = Find(L"text_selected_system_image"))
    text->SetWindowText(Utf8ToWide(image.system_name + " " + image.image.mirror_name));
}
