/*
 * Drives the hardware window across two threads. OnInitDialog posts the loading state and queues
 * LoadTask on the scheduler. LoadTask fills facts_ and cards_ on the worker, then posts the
 * success or failure name back to the UI thread. There OnInvokeMethod switches the panels, stops
 * the dots and hands cards_ to the adapter. OnInvokeMethod reads facts_ and cards_ only in the
 * success state, which is posted after both are written. Controls are looked up by name on every
 * use, and a missing one is skipped.
 */
#include "UI/HardwareInfoDlg.h"

#include "Share/Log.h"
#include "Utility/DataSize.h"
#include "toolkit/controls/STileView.h"
#include "toolkit/window/SEvents.h"

using namespace SOUI;

namespace {

constexpr char kMsgLoading[] = "MSG_ID_LOADING";
constexpr char kMsgLoadSuccess[] = "MSG_ID_LOAD_SUCCESS";
constexpr char kMsgLoadFailed[] = "MSG_ID_LOAD_FAILED";

}  // namespace

HardwareInfoDlg::HardwareInfoDlg()
    : EasyDlgBase(L"LAYOUT:XML_DLG_HARDWARE_INFO"), scheduler_(task_scheduler::MakeTaskScheduler()) {}

HardwareInfoDlg::~HardwareInfoDlg() {
  // The load task is told to stop and joined here, before the window and the cards go; one still
  // in a WMI query finishes it and sends nothing.
  scheduler_->Stop();
  // The scheduler is destroyed here in the body, while the facts_, cards_ and host_ that the task
  // uses are still alive.
  scheduler_.reset();
}

// host_ stays null until OnInitDialog sets it, so every helper built on Find does nothing before
// then.
SWindow* HardwareInfoDlg::Find(const wchar_t* name) const { return host_ ? host_->FindChildByName(name) : nullptr; }

void HardwareInfoDlg::SetVisible(const wchar_t* name, bool visible) {
  if (SWindow* w = Find(name)) w->SetAttribute(L"visible", visible ? L"1" : L"0");
}

void HardwareInfoDlg::EnableClose(bool enable) {
  if (SWindow* close = Find(L"btn_close")) close->EnableWindow(enable, true);
}

int HardwareInfoDlg::OnInitDialog(SDlgBase* dialog, HWND, LPARAM) {
  host_ = dialog;
  // The dots start before the load is queued, so they run through the whole read; only the two
  // result states kill this timer.
  host_->SetTimer(kDotsTimerId, kDotsTimerMs);
  adapter_ = SAutoRefPtr<HardwareInfoTileViewAdapter>::Adopt(new HardwareInfoTileViewAdapter());
  if (auto* view = host_->FindChildByName2<STileView>(L"tv_hardware_info"))
    view->SetAdapter(adapter_);
  else
    LOG_ERROR(L"HardwareInfoDlg::OnInitDialog,the layout has no tv_hardware_info");
  // The loading panel and the disabled close box arrive through the same UI call that later
  // carries the result states.
  PostUiCall(kMsgLoading, [this](std::string name) { OnInvokeMethod(name); });
  if (SWindow* blank = Find(L"wnd_blank")) blank->SubscribeEvent(EventCmd::EventID, Subscriber(&HardwareInfoDlg::OnWndBlank, this));
  if (SWindow* back = Find(L"btn_back")) back->SubscribeEvent(EventCmd::EventID, Subscriber(&HardwareInfoDlg::OnBtnBack, this));
  scheduler_->PostTask(task_scheduler::Scheduler::NewTaskId(),
                       [this](const std::shared_ptr<task_scheduler::Context>& context) { return LoadTask(context); });
  return 0;
}

// Ends the modal run even while loading; a task still running is left to the destructor's Stop.
bool HardwareInfoDlg::OnWndBlank(EventArgs*) {
  GetCommonDialog().EndDialog(kClosed);
  return true;
}

bool HardwareInfoDlg::OnBtnBack(EventArgs*) {
  GetCommonDialog().EndDialog(kClosed);
  return true;
}

void HardwareInfoDlg::OnTimer(UINT_PTR id) {
  // A fourth dot makes the size 4, which wraps back to ".", so the text repeats every three ticks
  // (300 ms).
  if (id != kDotsTimerId) return;
  dots_ += L".";
  if (dots_.size() > 3) dots_ = L".";
  if (SWindow* text = Find(L"text_status_ex")) text->SetWindowText(dots_);
}

std::int32_t HardwareInfoDlg::LoadTask(const std::shared_ptr<task_scheduler::Context>& context) {
  // Blocks on the worker thread for the whole WMI read; only its true or false picks which state
  // is posted.
  const bool read = LoadHardwareInfo();
  // A window that is going gets nothing: the cancel state comes from the destructor.
  if (context->GetState() != task_scheduler::Context::kCancel)
    PostUiCall(read ? kMsgLoadSuccess : kMsgLoadFailed, [this](std::string name) { OnInvokeMethod(name); });
  return 0;
}

bool HardwareInfoDlg::LoadHardwareInfo() {
  CWmiHardwareInfo wmi;
  if (!wmi.Init()) {
    LOG_ERROR(L"HardwareInfoDlg::LoadHardwareInfo,WMI连接失败");
    return false;
  }
  // The readers' results are not checked: only the WMI connection decides the return value, and a
  // reader that finds nothing leaves its member unfilled.
  wmi.GetBaseBoard(facts_.board);
  wmi.GetComputerSystem(facts_.computer);
  wmi.GetBios(facts_.bios);
  wmi.GetProcessor(facts_.processor);
  wmi.GetPhysicalMemory(facts_.memory);
  wmi.GetOperatingSystem(facts_.os);
  wmi.GetVideoControllers(facts_.video);
  wmi.GetNetworkAdapters(facts_.network);
  wmi.GetLogicalDisks(facts_.disks);
  // cards_ is built only here, after every reader has run, so a failed connection leaves it as it
  // was.
  BuildItems();
  return true;
}

void HardwareInfoDlg::BuildItems() { cards_ = CardsOf(facts_); }

// Card order is fixed: the seven system cards first, then GPU and network only when present, then
// one card per logical disk.
std::vector<HardwareInfoItem> HardwareInfoDlg::CardsOf(const HardwareInfoFacts& f) {
  std::vector<HardwareInfoItem> cards;
  cards.push_back({L"skin_hardware_info_icon_system", L"操作系统",
                   f.os.Caption + L"\nBuild " + f.os.BuildNumber + L" " + f.os.OSArchitecture});
  cards.push_back({L"skin_hardware_info_icon_main_board", L"主板信息", f.board.Manufacturer + L" " + f.board.Product});
  cards.push_back({L"skin_hardware_info_icon_bios_date", L"BIOS日期", f.bios.ReleaseDate});
  cards.push_back({L"skin_hardware_info_icon_computer", L"电脑型号",
                   f.computer.Manufacturer + L" " + f.computer.Model + L" " + f.computer.ChassisKind});
  cards.push_back({L"skin_hardware_info_icon_cpu", L"处理器",
                   f.processor.Name + L" @ " + std::to_wstring(f.processor.MaxClockSpeed) + L" MHz [" +
                       std::to_wstring(f.processor.NumberOfCores) + L"核]"});
  cards.push_back({L"skin_hardware_info_icon_bios_version", L"BIOS版本", f.bios.SMBIOSBIOSVersion});
  std::uint64_t memory = 0;
  for (std::uint64_t module : f.memory) memory += module;
  // The byte sum is shifted down to whole GiB, truncating: two 8 GiB modules give 17179869184 >>
  // 30 = 16, while 1.5 GiB shows as 1 GB.
  cards.push_back({L"skin_hardware_info_icon_mem", L"内存容量", std::to_wstring(memory >> 30) + L" GB"});
  // Only the first video controller and the first network adapter get a card; 4294967296 bytes of
  // AdapterRAM show as 4096 MB.
  if (!f.video.empty()) {
    const VideoControllerInfo& gpu = f.video.front();
    cards.push_back({L"skin_hardware_info_icon_gpu", L"显卡",
                     gpu.Name + L"\n(" + std::to_wstring(gpu.AdapterRAM / 1048576) + L" MB)"});
  }
  if (!f.network.empty()) {
    const NetworkAdapterInfo& nic = f.network.front();
    // Speed is divided down to whole Gbps, so a 100000000 bit/s adapter shows 0 Gbps.
    cards.push_back({L"skin_hardware_info_icon_network_card", L"网卡",
                     nic.NetConnectionID + L"\n[" + nic.MACAddress + L"]\n" + std::to_wstring(nic.Speed / 1000000000) +
                         L" Gbps"});
  }
  int index = 0;
  for (const LogicalDiskInfo& disk : f.disks) {
    const std::wstring size = Utility::SizeInUnits(disk.Size).ToAutoDataSize().ToStringW(2);
    // Disks are numbered from 1 by the pre-increment, and an empty volume name shows as "本地磁盘".
    cards.push_back({L"skin_hardware_info_icon_disk", L"硬盘" + std::to_wstring(++index),
                     disk.Name + L" [" + (disk.VolumeName.empty() ? std::wstring(L"本地磁盘") : disk.VolumeName) + L"]\n" +
                         size + L" (" + disk.FileSystem + L")"});
  }
  return cards;
}

std::wstring HardwareInfoDlg::SystemVersionText(const OperatingSystemInfo& os) {
  return L"系统版本：" + os.Caption + L" Build " + os.BuildNumber + L" " + os.OSArchitecture;
}

void HardwareInfoDlg::OnInvokeMethod(const std::string& name) {
  // Names arriving before OnInitDialog, and unknown names, change nothing.
  if (!host_) return;
  if (name == kMsgLoading) {
    SetVisible(L"wnd_content", false);
    SetVisible(L"wnd_status", true);
    if (SWindow* status = Find(L"text_status")) status->SetWindowText(L"正在加载硬件信息");
    EnableClose(false);
  } else if (name == kMsgLoadSuccess) {
    // Both result states kill the timer and clear the dots, so text_status_ex stays empty from
    // then on.
    host_->KillTimer(kDotsTimerId);
    if (SWindow* dots = Find(L"text_status_ex")) dots->SetWindowText(L"");
    SetVisible(L"wnd_content", true);
    SetVisible(L"wnd_status", false);
    if (SWindow* version = Find(L"text_system_version")) version->SetWindowText(SystemVersionText(facts_.os));
    EnableClose(true);
    // The adapter copies cards_, so the view does not depend on this member afterwards.
    if (adapter_) adapter_->SetItems(cards_);
    if (SWindow* view = Find(L"tv_hardware_info")) view->SetFocus();
  } else if (name == kMsgLoadFailed) {
    host_->KillTimer(kDotsTimerId);
    if (SWindow* dots = Find(L"text_status_ex")) dots->SetWindowText(L"");
    SetVisible(L"wnd_content", false);
    SetVisible(L"wnd_status", true);
    if (SWindow* status = Find(L"text_status")) status->SetWindowText(L"加载硬件信息失败");
    if (SWindow* icon = Find(L"icon_status")) icon->SetAttribute(L"skin", L"skin_icon_system_image_load_failed", false);
    EnableClose(true);
  }
}
