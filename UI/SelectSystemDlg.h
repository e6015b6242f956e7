#pragma once
// SelectSystemDlg: the modal dialog in which the user picks the Windows image to install
// ("LAYOUT:XML_DLG_SELECT_SYSTEM", 870 × 600). It loads the maker's image catalogue on a worker
// task of its own while a status panel says "加载中" with running dots (timer 55, 400 ms) and the
// close box is disabled, then shows one group button per Windows family (in the catalogue's
// order) and the images of the chosen family as tiles (SystemInfoTileViewAdapter). It preselects
// the caller's choice, or else the image the catalogue service finds best for this PC.
//
//   SelectSystemDlg dlg(true, 1);         // online renew (true, 1); USB-disk renew (false, 2)
//   dlg.SetInitialSelection(lastChoice);
//   if (dlg.DoModal(parent) == 1) use(dlg.GetSelected());
//
// Results: 1 "btn_confirm" (always, also with nothing selected: GetSelected is then empty),
// 2 "btn_cancel", 8 "btn_close", 100 closed by the dialog stack.
//
// The loader: the reachability probe (on failure a pause of 1500 ms on the process clock, then
// "加载失败，请检查电脑网络状态"); a signed GET of "Index/Winre/getMirrorList" with the two download
// headers, a connect time-out of 4000 ms and a whole-transfer time-out of [maker]
// CatalogueTimeout (30000 ms unless set). Any failure, a status other than 200, a reply that is
// not a JSON object with "code" 200 and an array "result" ends in "加载失败，请稍后重试". Images
// of every architecture are kept (the tiles mark those this PC cannot take). A "result" or
// "data" element that is not an object, or that holds a known key of another JSON type than the
// one read (a number out of range counts as another type), is skipped; nothing the reply holds
// makes the loader throw. Server texts reach controls only as window text.
//
// Closing the dialog while the catalogue loads: the destructor cancels the request under way
// (the HTTP client's cancel flag, seen at its next progress call) and stops the task scheduler
// (cancel and join); a cancelled loader reports nothing. Timer 55 is killed on the UI thread by
// the state handler, never from the worker.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RUV/SystemImageCatalog.h"
#include "Share/TaskScheduler.h"
#include "UI/EasyDlgBase.h"
#include "UI/SystemInfoTileViewAdapter.h"
#include "toolkit/core/SObjRef.h"

namespace async_http_client {
class HttpClient;
}

class SelectSystemDlg : public EasyDlgBase {
 public:
  static constexpr UINT_PTR kDotsTimerId = 55;
  static constexpr UINT kDotsTimerMs = 400;
  static constexpr DWORD kOfflinePauseMs = 1500;
  static constexpr std::int32_t kConnectTimeoutMs = 4000;

  static constexpr const char* kMsgLoading = "MSG_ID_LOADING";
  static constexpr const char* kMsgNetworkUnusable = "MSG_ID_NETWORK_UNUSABLE";
  static constexpr const char* kMsgLoadFailed = "MSG_ID_LOAD_FAILED";
  static constexpr const char* kMsgLoadSuccess = "MSG_ID_LOAD_SUCCESS";
  static constexpr const char* kMsgEmpty = "MSG_ID_EMPTY";
  static constexpr const char* kMsgNotEmpty = "MSG_ID_NOT_EMPTY";

  SelectSystemDlg(bool online, int workflow);
  ~SelectSystemDlg() override;

  void SetInitialSelection(const SelectedSystemImageInfo& image) { initial_ = image; }
  const SelectedSystemImageInfo& GetSelected() const { return selected_; }

  int OnInitDialog(SOUI::SDlgBase* dialog, HWND focus, LPARAM param) override;
  int OnClose() override { return 1; }
  void OnDestroy() override {}
  int OnConfirm() override { return 1; }
  int OnCancel() override { return 1; }
  void OnTimer(UINT_PTR id) override;
  std::int64_t DoModal(HWND parent) override { return EasyDlgBase::DoModal(parent); }

  bool IsOnline() const { return online_; }
  int GetWorkflow() const { return workflow_; }
  // The adapter of the tile view (null before the window exists).
  SystemInfoTileViewAdapter* GetAdapter() const { return adapter_.get(); }

  // The catalogue in a reply body; nullopt when the reply is not a JSON object whose "code" is
  // the integer 200 and whose "result" is an array (the last case is logged).
  static std::optional<std::vector<MirrorGroup>> ParseImageList(const std::string& body);

 protected:
  // What the tile adapter knows of this PC; the machine's own facts unless a test says else.
  virtual TileMachineFacts ReadMachineFacts() { return TileMachineFacts::Read(); }

 private:
  void OnInvokeMethod(const std::string& id);
  std::int32_t LoadImageList(const std::shared_ptr<task_scheduler::Context>& context);
  // The loader's steps up to its report: the message id to report.
  const char* FetchImageList(const std::shared_ptr<task_scheduler::Context>& context);
  void Report(const std::shared_ptr<task_scheduler::Context>& context, const char* id);
  void FillList();
  bool OnBtnSelection(SOUI::EventArgs* evt);
  void OnImageSelected(const SelectedSystemImageInfo& image);
  SOUI::SWindow* Find(const wchar_t* name) const;

  bool online_;
  std::int32_t workflow_;
  SOUI::SDlgBase* root_ = nullptr;
  SOUI::SAutoRefPtr<SystemInfoTileViewAdapter> adapter_;
  std::vector<MirrorGroup> groups_;
  SelectedSystemImageInfo selected_;
  std::wstring dots_;
  std::unique_ptr<task_scheduler::Scheduler> scheduler_;
  SelectedSystemImageInfo initial_;

  // The request under way, so that the destructor can cancel it.
  std::mutex requestMutex_;
  async_http_client::HttpClient* request_ = nullptr;
  bool closing_ = false;
};
