#pragma once
// HardwareInfoDlg: the PC's configuration as a grid of cards ("LAYOUT:XML_DLG_HARDWARE_INFO",
// 1020 × 670). While the facts are read through WMI on the window's own task scheduler a status
// panel says "正在加载硬件信息" with dots that cycle ".", "..", "..." (timer 1001, every 100 ms)
// and the close box is disabled; then the content shows the cards and the system version line.
// When the WMI connection fails the status panel says "加载硬件信息失败" instead of an empty grid.
//
// The left strip "wnd_blank" ends the run with 8 in every state, the back button once loaded.
// The destructor cancels the load task and joins its worker: a task still inside a WMI query
// finishes that query and then sends nothing to the gone window.
//
// Every fact from WMI reaches the window as window text only, never inside layout XML.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RUV/WmiHardwareInfo.h"
#include "Share/TaskScheduler.h"
#include "UI/EasyDlgBase.h"
#include "UI/HardwareInfoTileViewAdapter.h"
#include "toolkit/core/SObjRef.h"

// The facts the window reads, each empty or 0 when its reader read nothing.
struct HardwareInfoFacts {
  BaseBoardInfo board;
  ComputerSystemInfo computer;
  BiosInfo bios;
  ProcessorInfo processor;
  std::vector<std::uint64_t> memory;  // module capacities, bytes
  OperatingSystemInfo os;
  std::vector<VideoControllerInfo> video;
  std::vector<NetworkAdapterInfo> network;
  std::vector<LogicalDiskInfo> disks;
};

class HardwareInfoDlg : public EasyDlgBase {
 public:
  static constexpr UINT_PTR kDotsTimerId = 1001;
  static constexpr UINT kDotsTimerMs = 100;
  static constexpr INT_PTR kClosed = 8;

  HardwareInfoDlg();
  ~HardwareInfoDlg() override;

  int OnInitDialog(SOUI::SDlgBase* dialog, HWND focus, LPARAM param) override;
  int OnClose() override { return 1; }
  void OnDestroy() override {}
  int OnConfirm() override { return 1; }
  int OnCancel() override { return 1; }
  void OnTimer(UINT_PTR id) override;
  std::int64_t DoModal(HWND parent) override { return EasyDlgBase::DoModal(parent); }

  // The UI-thread states: "MSG_ID_LOADING", "MSG_ID_LOAD_SUCCESS", "MSG_ID_LOAD_FAILED".
  void OnInvokeMethod(const std::string& name);

  // Reads the facts through WMI, in the window's order, and builds the cards; false (nothing
  // read, no card) when the WMI connection fails.
  bool LoadHardwareInfo();
  // The cards of the facts held now.
  void BuildItems();
  // The cards of a set of facts.
  static std::vector<HardwareInfoItem> CardsOf(const HardwareInfoFacts& facts);
  // "系统版本：<caption> Build <build> <architecture>".
  static std::wstring SystemVersionText(const OperatingSystemInfo& os);

  const std::vector<HardwareInfoItem>& GetItems() const { return cards_; }
  const HardwareInfoFacts& GetFacts() const { return facts_; }
  HardwareInfoTileViewAdapter* GetAdapter() const { return adapter_; }

 private:
  std::int32_t LoadTask(const std::shared_ptr<task_scheduler::Context>& context);
  bool OnWndBlank(SOUI::EventArgs* e);
  bool OnBtnBack(SOUI::EventArgs* e);
  SOUI::SWindow* Find(const wchar_t* name) const;
  void SetVisible(const wchar_t* name, bool visible);
  void EnableClose(bool enable);

  SOUI::SDlgBase* host_ = nullptr;
  SOUI::SAutoRefPtr<HardwareInfoTileViewAdapter> adapter_;
  std::wstring dots_;
  std::vector<HardwareInfoItem> cards_;
  HardwareInfoFacts facts_;
  std::unique_ptr<task_scheduler::Scheduler> scheduler_;
};
