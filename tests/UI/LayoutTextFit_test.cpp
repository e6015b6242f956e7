// Every text of every layout is readable whole. Each layout of the resource package is loaded in
// a host at the size the program gives it (dialogs as themselves, pages inside the main window,
// the caption and bottom bars at the size of their part), every window with a text is shown as
// the program shows it (its hidden panels made visible, its tab page selected), the texts the
// program puts there at run time are set one after another (the longest error messages, status
// lines and names of the table below), and each text is measured with the toolkit's own text
// measuring in the window's font. A text passes when it fits its window's text box and nothing
// above the window cuts it off, when the window wraps it on enough lines, when it sits in a view
// that scrolls, or when the window ellipsises its end by design ("dotted"). Anything else fails
// with the layout, the window and the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "UI/CustomTextDlg.h"
#include "UI/UDiskRenewDialogs.h"
#include "tests/UI/UiFixture.h"
#include "tests/fixtures/LayoutFiles.h"
#include "toolkit/controls/SCmnCtrls.h"
#include "toolkit/controls/SEdit.h"
#include "toolkit/controls/SPanel.h"
#include "toolkit/controls/STabCtrl.h"
#include "toolkit/render/STextMeasurer.h"
#include "uikit/SDlgBase.h"

namespace fs = std::filesystem;
using SOUI::CRect;
using SOUI::CSize;
using SOUI::SWindow;

namespace {

const fs::path kFitRes = SANDPIPER_RES_DIR;

// The texts the program puts into a window at run time. `within` (optional) names a window above
// it, for names that several panels of one layout share. Every text of a row is tried.
struct RunTimeTexts {
  const char* host;
  const wchar_t* within;
  const wchar_t* control;
  std::vector<std::wstring> texts;
};

// The longest image names of the catalogue, as the pages join them (family name, blank, image).
const std::wstring kLongImageTitle = L"Windows 10 Windows 10 企业版 LTSC 2021";
const std::wstring kLongImageTitle2 = L"Windows 7 Windows 7 旗舰版 SP1 32位";
// The running system's caption and its long form in the hardware window.
const std::wstring kLongOsCaption = L"Microsoft Windows 10 专业工作站版";
// Sizes as the program writes them (automatic unit, two decimals).
const std::wstring kLongSize = L"1023.99GB";

// Environment-test failures shown in the common panel of the online error page.
const std::vector<std::wstring> kEnvErrors = {
    L"当前CPU为ARM架构，无法进行系统重装!",
    L"当前系统安装在苹果电脑中，无法进行系统重装!",
    L"不是管理员，请以管理员身份运行此程序!",
    L"系统分区被BitLocker加密，请解密后重试!",
    L"检测到当前电脑缺少必要指令集，无法安装win11 24h2系统",
    L"当前内存容量为: 3.49 GB，无法进行系统重装，最小内存需求为 4GB",
    L"当前CPU不满足最低要求",
    L"当前系统所在硬盘是GPT，无法安装32位系统和win7系统",
    L"检测到当前电脑CPU大于Intel 6th，无法安装win7系统",
    L"请求网络数据失败",
    L"解析网络数据失败",
};
// Download and staging failures shown in the common download panels.
const std::vector<std::wstring> kDownloadErrors = {
    L"资源下载失败，请重试！",
    L"必要文件下载失败，请重试",
    L"必要文件下载失败，无法创建该文件",
    L"系统镜像下载失败，请重试",
    L"系统镜像文件下载失败，无法创建该文件",
    L"BCDEdit命令执行失败",
    L"创建工作目录GUID文件失败！",
    L"创建系统分区GUID文件失败！",
    L"复制PE镜像到系统分区失败！",
    L"复制Boot.sdi到系统分区失败！",
    L"创建唯一资源标识符目录失败！",
    L"创建PE背景图片目录失败！",
    L"修改PE内部数据失败！",
    L"复制PE程序失败！",
};
// Reasons of a failed USB make.
const std::vector<std::wstring> kMakeErrors = {
    L"格式化设备失败",
    L"创建U盘根目录失败！",
    L"清除U盘配置文件中的用户信息失败！",
    L"U盘主数据分区空间不足",
    L"拷贝镜像到U盘失败",
    L"U盘启动盘制作失败！",
    L"创建唯一资源标识符失败！",
    L"创建PE系统System32目录失败！",
    L"写入产品名失败！",
    L"修改PE内部数据失败！",
};
// The environment test's captions, longest of each group.
const std::vector<std::wstring> kEnvCaptions = {
    L"等待检测", L"检测是否运行在Windows 7及以上系统", L"检测系统盘根目录的权限", L"检测用户名是否满足重装条件",
    L"检测移动硬盘/U盘", L"正在下载云端文件列表", L"检测成功",
};

const std::vector<RunTimeTexts> kRunTimeTexts = {
    // The main window's pages.
    {"mainwnd", nullptr, L"text_select_system", {kLongImageTitle, kLongImageTitle2, L"请选择系统"}},
    {"mainwnd", L"page_online_renew_select_work", L"text_system", {kLongOsCaption}},
    {"mainwnd", L"page_online_renew_select_work", L"text_system_letter", {L"C: [加密]"}},
    {"mainwnd", L"page_online_renew_select_work", L"text_parition_type", {L"UEFI+GPT 存在OEM分区", L"Legacy+MBR"}},
    {"mainwnd", nullptr, L"text_env_one_status", kEnvCaptions},
    {"mainwnd", nullptr, L"text_env_two_status", kEnvCaptions},
    {"mainwnd", nullptr, L"text_env_three_status", kEnvCaptions},
    {"mainwnd", nullptr, L"text_env_four_status", kEnvCaptions},
    {"mainwnd", nullptr, L"text_dst_system", {kLongImageTitle, kLongImageTitle2}},
    {"mainwnd", nullptr, L"text_download_system_percent", {L"100"}},
    {"mainwnd", nullptr, L"text_download_file_percent", {L"100"}},
    {"mainwnd", nullptr, L"text_download_system_count", {L"1"}},
    {"mainwnd", nullptr, L"text_download_file_count", {L"12"}},
    {"mainwnd", nullptr, L"text_sys_drive", {L"C"}},
    {"mainwnd", nullptr, L"text_drive", {L"C"}},
    {"mainwnd", nullptr, L"text_need_space", {kLongSize}},
    {"mainwnd", nullptr, L"text_current_total_space", {L"47.99GB"}},
    {"mainwnd", nullptr, L"text_need_total_space", {L"49GB"}},
    {"mainwnd", L"wnd_env_error_common", L"text_common_error", kEnvErrors},
    {"mainwnd", L"wnd_download_error_common", L"text_common_error", kDownloadErrors},
    {"mainwnd", nullptr, L"text_install_status",
     {L"U盘启动器制作中", L"提取WinPE中", L"挂载WinPE中", L"生成标识符中", L"拷贝主程序中", L"加载系统补丁中",
      L"拷贝网卡驱动中", L"生成GUID中", L"复制系统镜像..."}},
    {"mainwnd", nullptr, L"text_install_progress", {L"100"}},
    {"mainwnd", L"wnd_udisk_error", L"text_error_reason", kMakeErrors},
    {"mainwnd", L"page_toolbox", L"text_status", {L"加载失败，请检查电脑网络状态", L"加载失败，请稍后重试"}},
    {"mainwnd", L"page_toolbox", L"text_status_ex", {L"..."}},
    {"mainwnd", nullptr, L"text_dashboard_loading", {L"加载中...", L"加载失败"}},
    // The caption and bottom bars.
    {"part_main_caption", nullptr, L"btn_sign", {L"登录", L"个人中心"}},
    {"part_main_bottom", nullptr, L"version", {L"版本号：v3.5.0.0"}},
    {"part_main_bottom_ovs", nullptr, L"version", {L"版本号：v3.5.0.0"}},
    // Dialogs.
    {"XML_CLEAN_CACHE_TIP", nullptr, L"text_show_tip", {L"正在清理缓存..."}},
    {"dialog_format_tip", nullptr, L"text_show_tip", {L"正在格式化U盘[E:F:]1023.99GB]，请勿移动U盘设备..."}},
    {"XML_DLG_PROTOCOL", nullptr, L"text_origin_sys_version", {kLongOsCaption, L"未识别"}},
    {"XML_DLG_PROTOCOL", nullptr, L"text_dst_sys_version", {kLongImageTitle}},
    {"XML_DLG_PROTOCOL", nullptr, L"text_bitlocker_letters", {L"D盘、E盘、F盘、G盘、"}},
    {"XML_DLG_PROTOCOL", nullptr, L"btn_confirm", {L"继续重装(5s)", L"继续重装"}},
    {"XML_DLG_SELECT_SYSTEM", nullptr, L"text_title", {L"Pebble一键重装系统"}},
    {"XML_DLG_SELECT_SYSTEM", nullptr, L"text_status",
     {L"暂无内容", L"加载中", L"加载失败，请检查电脑网络状态", L"加载失败，请稍后重试"}},
    {"XML_DLG_SELECT_SYSTEM", nullptr, L"text_status_ex", {L"..."}},
    {"XML_DLG_SELECT_SYSTEM", nullptr, L"text_selected_system_image", {kLongImageTitle}},
    {"dialog_hardware_info", nullptr, L"text_status", {L"正在加载硬件信息", L"加载硬件信息失败"}},
    {"dialog_hardware_info", nullptr, L"text_status_ex", {L"..."}},
    {"dialog_hardware_info", nullptr, L"text_system_version",
     {L"系统版本：" + kLongOsCaption + L" Build 22631 64 位"}},
};

// The tiles of the tile views (hosts named after their layout and "#template").
const std::vector<std::wstring> kTileReasons = {
    L"当前系统所在硬盘是GPT，无法安装32位系统和win7系统",
    L"检测到当前电脑缺少必要指令集，无法安装win11 24h2系统",
    L"检测到当前电脑CPU大于Intel 6th，无法安装win7系统",
};
const std::vector<RunTimeTexts> kTileTexts = {
    {"XML_DLG_SELECT_SYSTEM#template", nullptr, L"text_reason", kTileReasons},
    {"XML_DLG_SELECT_SYSTEM#template", nullptr, L"text_display_name", {L"Windows 10 企业版 LTSC 2021"}},
    {"XML_DLG_SELECT_SYSTEM#template", nullptr, L"text_system_image_size", {kLongSize}},
    {"XML_DLG_SELECT_SYSTEM#template", nullptr, L"text_system_image_update_time", {L"2025-12-31 23:59:59"}},
    {"dialog_hardware_info#template", nullptr, L"text_title", {L"操作系统", L"硬盘12", L"BIOS版本"}},
    {"dialog_hardware_info#template", nullptr, L"text_content",
     {kLongOsCaption + L"\nBuild 22631 64 位", L"13th Gen Intel(R) Core(TM) i9-13900HX @ 2200 MHz [24核]",
      L"ASUSTeK COMPUTER INC. ROG Strix G814JI 笔记本电脑", L"NVIDIA GeForce RTX 4070 Laptop GPU\n(8188 MB)",
      L"以太网 2\n[00:1A:2B:3C:4D:5E]\n10 Gbps", L"C: [本地磁盘]\n1023.99GB (NTFS)", L"American Megatrends International, LLC. 2.21.1278"}},
};

// Host sizes the dialogs' code gives while a window is shown: the QQ sign-in dialog grows to its
// page when the page is shown.
struct RunTimeSize {
  const char* host;
  const wchar_t* shown;
  int width, height;
};
const std::vector<RunTimeSize> kRunTimeSizes = {
    {"QQLoginDlg", L"dlg_main", 460, 560},
};

// Attributes the dialogs' code sets before they are seen: the consent dialog at its tallest (a
// notebook with an encrypted drive: both tips shown).
struct RunTimeAttr {
  const char* host;
  const wchar_t* control;
  const wchar_t* attr;
  const wchar_t* value;
};
const std::vector<RunTimeAttr> kRunTimeAttrs = {
    {"XML_DLG_PROTOCOL", L"dlg_main_shadow", L"height", L"525"},
    {"XML_DLG_PROTOCOL", L"dlg_main", L"height", L"515"},
};

// Include layouts the program shows in a part control, at that part's size.
struct PartHost {
  const char* resId;
  int width, height;
};
const std::map<std::string, PartHost> kPartHosts = {
    {"part_main_caption.xml", {"LAYOUTGLOBAL:part_main_caption", 1020, 40}},
    {"part_main_bottom.xml", {"LAYOUTGLOBAL:part_main_bottom", 1020, 40}},
    {"part_main_bottom_ovs.xml", {"LAYOUTGLOBAL:part_main_bottom_ovs", 1020, 40}},
    {"demo_part_bottom.xml", {"LAYOUT:demo_part_bottom", 720, 32}},
};

std::string ReadLayoutFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The windows whose name is `name` below `root`.
void FindAllNamed(SWindow* w, const std::wstring& name, std::vector<SWindow*>& out) {
  for (SWindow* c : w->GetChildren()) {
    if (c->GetName() == name) out.push_back(c);
    FindAllNamed(c, name, out);
  }
}

bool HasAncestorNamed(SWindow* w, const wchar_t* name) {
  for (SWindow* a = w->GetParent(); a; a = a->GetParent())
    if (a->GetName() == name) return true;
  return false;
}

// "page_x/wnd_y/text_z" (unnamed windows as their class name).
std::string PathOf(SWindow* w) {
  std::vector<std::string> parts;
  for (SWindow* a = w; a && a->GetParent(); a = a->GetParent())
    if (!a->GetName().empty() || a == w) parts.push_back(a->GetName().empty() ? WideToUtf8(std::wstring(a->GetObjectClass())) : WideToUtf8(a->GetName()));
  std::string path;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) path += (path.empty() ? "" : "/") + *it;
  return path;
}

void CollectTextWindows(SWindow* w, std::vector<SWindow*>& out) {
  for (SWindow* c : w->GetChildren()) {
    out.push_back(c);
    CollectTextWindows(c, out);
  }
}

// Shows `w` as the program shows it: every hidden window from it up made visible and every tab
// page on the way selected. The returned function undoes it.
std::function<void()> Reveal(SWindow* w) {
  std::vector<std::function<void()>> undo;
  for (SWindow* a = w; a && a->GetParent(); a = a->GetParent()) {
    if (auto* page = SOUI::sobj_cast<SOUI::STabPage>(a))
      if (auto* tab = SOUI::sobj_cast<SOUI::STabCtrl>(a->GetParent())) {
        for (int i = 0; i < tab->GetItemCount(); ++i)
          if (tab->GetItem(i) == page && tab->GetCurSel() != i) {
            const int old = tab->GetCurSel();
            tab->SetCurSel(i);
            undo.push_back([tab, old] { tab->SetCurSel(old); });
          }
        continue;
      }
    if (!a->IsVisible(false)) {
      a->SetVisible(true);
      undo.push_back([a] { a->SetVisible(false); });
    }
  }
  return [undo] {
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
  };
}

// The scales the program meets (per-monitor DPI: 100, 150 and 200 %).
constexpr int kScales[] = {100, 150, 200};

struct Misfit {
  std::string host, path, text, why;
};

class LayoutTextFitTest : public uitest::UiTest {
 protected:
  // The text box of a window, its format, and the size its text needs there.
  struct Measured {
    CRect box;
    UINT format = 0;
    CSize need;
  };
  Measured Measure(SWindow* w) {
    Measured m;
    m.box = w->GetChildrenLayoutRect();
    m.format = w->GetTextFormat();
    const bool wraps = (m.format & DT_WORDBREAK) != 0;
    if (w->GetChildren().empty()) {
      m.need = w->MeasureContent(wraps ? m.box.Width() : -1, -1);
    } else {
      SOUI::STextMeasurer measurer(app->GetRenderFactory());
      m.need = measurer.CalcTextSize(w->GetFont(), w->GetWindowText(), m.format, wraps ? m.box.Width() : 10000);
    }
    return m;
  }

  // Why the window's text is not readable whole (empty when it is).
  std::string Check(SWindow* w, SOUI::SHostWnd& host) {
    if (SOUI::sobj_cast<SOUI::SEdit>(w)) return {};  // an edit scrolls its text
    const Measured m = Measure(w);
    if (m.format & DT_END_ELLIPSIS) return {};  // ellipsised by design
    std::ostringstream why;
    if (m.need.cx > m.box.Width() || m.need.cy > m.box.Height()) {
      why << "needs " << m.need.cx << " x " << m.need.cy << ", its box is " << m.box.Width() << " x " << m.box.Height()
          << ((m.format & DT_WORDBREAK) ? " (wraps)" : " (one line)");
      return why.str();
    }
    // Where the text lands in the box, against every window above that clips it.
    const CRect placed = PlacedText(m);
    CRect seen = placed & w->GetWindowRect();
    for (SWindow* a = w->GetParent(); a; a = a->GetParent()) {
      if (SOUI::sobj_cast<SOUI::SPanel>(a)) break;  // a scrolling view: its content scrolls into sight
      seen = seen & a->GetClientRect();
      if (!a->GetParent()) seen = seen & CRect(SOUI::CPoint(0, 0), host.GetWindowRect().Size());
      if (seen != placed) {
        why << "cut by " << PathOf(a) << " (" << a->GetClientRect().left << "," << a->GetClientRect().top << ","
            << a->GetClientRect().right << "," << a->GetClientRect().bottom << "): the text takes " << placed.left << ","
            << placed.top << "," << placed.right << "," << placed.bottom;
        return why.str();
      }
    }
    // Nothing else shown lies on the text: another window's text or a picture beside it.
    SWindow* root = host.GetRoot();
    std::vector<SWindow*> all;
    CollectTextWindows(root, all);
    for (SWindow* o : all) {
      if (o == w || !o->IsVisible(true) || IsAncestor(o, w) || IsAncestor(w, o)) continue;
      CRect other;
      if (!o->GetWindowText().empty() && !SOUI::sobj_cast<SOUI::SEdit>(o)) {
        const Measured om = Measure(o);
        other = PlacedText(om) & o->GetWindowRect();
      } else if (o->GetChildren().empty() && o->GetSkin() && o->GetWindowRect().Width() < placed.Width() + 64) {
        other = o->GetWindowRect();
      } else {
        continue;
      }
      if (!(other & placed).IsRectEmpty() && !CoveredBy(o, w, other & placed)) {
        why << "runs into " << PathOf(o) << (o->GetWindowText().empty() ? "" : " \"" + WideToUtf8(o->GetWindowText()) + "\"")
            << " (" << other.left << "," << other.top << "," << other.right << "," << other.bottom << "): the text takes "
            << placed.left << "," << placed.top << "," << placed.right << "," << placed.bottom;
        return why.str();
      }
    }
    return {};
  }

  // Whether the part `overlap` of `o` lies under a window above `w` that is drawn after `o`
  // and has a background of its own there (a page laid over another).
  static bool CoveredBy(SWindow* o, SWindow* w, const CRect& overlap) {
    for (SWindow* a = w; a->GetParent(); a = a->GetParent()) {
      SWindow* common = a->GetParent();
      if (!IsAncestor(common, o)) continue;
      SWindow* b = o;
      while (b->GetParent() != common) b = b->GetParent();
      const auto& order = common->GetChildren();
      if (std::find(order.begin(), order.end(), a) < std::find(order.begin(), order.end(), b)) return false;
      for (SWindow* c = w->GetParent(); c != common; c = c->GetParent()) {
        const bool opaque = c->GetSkin() || (c->GetBkgndColor() != CR_INVALID && (c->GetBkgndColor() >> 24) != 0);
        if (opaque && (c->GetWindowRect() & overlap) == overlap) return true;
      }
      return false;
    }
    return false;
  }

  static bool IsAncestor(SWindow* a, SWindow* w) {
    for (SWindow* p = w->GetParent(); p; p = p->GetParent())
      if (p == a) return true;
    return false;
  }

  // Where a measured text lands in its box.
  static CRect PlacedText(const Measured& m) {
    CRect placed(m.box.left, m.box.top, m.box.left + m.need.cx, m.box.top + m.need.cy);
    if (m.format & DT_CENTER) placed.OffsetRect((m.box.Width() - m.need.cx) / 2, 0);
    if (m.format & DT_RIGHT) placed.OffsetRect(m.box.Width() - m.need.cx, 0);
    if ((m.format & DT_SINGLELINE) && (m.format & DT_VCENTER)) placed.OffsetRect(0, (m.box.Height() - m.need.cy) / 2);
    if ((m.format & DT_SINGLELINE) && (m.format & DT_BOTTOM)) placed.OffsetRect(0, m.box.Height() - m.need.cy);
    return placed;
  }

  // Every text of the host in every state the table gives, added to `misfits`; the number of
  // texts measured.
  int CheckHost(const std::string& hostName, SOUI::SHostWnd& host, std::vector<Misfit>& misfits,
                std::set<const RunTimeTexts*>& used) {
    SWindow* root = host.GetRoot();
    const std::string shownName = hostName + " at " + std::to_string(host.GetScale()) + " %";
    for (const RunTimeAttr& a : kRunTimeAttrs) {
      if (hostName != a.host) continue;
      SWindow* w = root->FindChildByName(a.control);
      EXPECT_NE(w, nullptr) << hostName << ": " << WideToUtf8(std::wstring(a.control));
      if (w) w->SetAttribute(a.attr, a.value, false);
    }
    std::vector<SWindow*> windows;
    CollectTextWindows(root, windows);
    int measured = 0;
    for (SWindow* w : windows) {
      std::vector<std::wstring> texts;
      for (const auto* table : {&kRunTimeTexts, &kTileTexts})
        for (const RunTimeTexts& r : *table)
          if (hostName == r.host && w->GetName() == r.control && (!r.within || HasAncestorNamed(w, r.within))) {
            texts.insert(texts.end(), r.texts.begin(), r.texts.end());
            used.insert(&r);
          }
      const std::wstring own = w->GetWindowText(true);
      if (texts.empty() && !own.empty()) texts.push_back(own);
      if (texts.empty()) continue;
      const CRect hostRect = host.GetWindowRect();
      for (const RunTimeSize& size : kRunTimeSizes)
        if (hostName == size.host && (w->GetName() == size.shown || HasAncestorNamed(w, size.shown)))
          host.SetWindowPos(nullptr, 0, 0, size.width * host.GetScale() / 100, size.height * host.GetScale() / 100,
                            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      auto undo = Reveal(w);
      for (const std::wstring& text : texts) {
        w->SetWindowText(text);
        root->UpdateLayout();
        ++measured;
        const std::string why = Check(w, host);
        if (!why.empty()) misfits.push_back({shownName, PathOf(w), WideToUtf8(w->GetWindowText()), why});
      }
      w->SetWindowText(own);
      undo();
      if (host.GetWindowRect() != hostRect)
        host.SetWindowPos(nullptr, 0, 0, hostRect.Width(), hostRect.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      root->UpdateLayout();
    }
    return measured;
  }
};

// The hosts the layouts are seen in: each dialog as itself, the include layouts inside the host
// that includes them (the main window for the pages) or at their part's size.
TEST_F(LayoutTextFitTest, EveryTextOfEveryLayoutIsReadableWhole) {
  // Sizes in dp, as the program lays out, so that each host is seen at 100, 150 and 200 %.
  const SOUI::LayoutUnit unit = SOUI::SLayoutSize::GetDefUnit();
  SOUI::SLayoutSize::SetDefUnit(SOUI::LayoutUnit::dp);
  struct RestoreUnit {
    SOUI::LayoutUnit unit;
    ~RestoreUnit() { SOUI::SLayoutSize::SetDefUnit(unit); }
  } restore{unit};
  const auto files = sandpiper::test::ProgramLayoutFiles(kFitRes);
  std::vector<Misfit> misfits;
  std::set<const RunTimeTexts*> used;
  std::set<std::string> included;  // resource ids some host includes
  int hosts = 0, measured = 0;
  for (const fs::path& file : files) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(file.c_str())) << file;
    const std::string rootName = doc.document_element().name();
    for (pugi::xpath_node n : doc.select_nodes("//include[@src]")) {
      std::string id = n.node().attribute("src").value();
      std::transform(id.begin(), id.end(), id.begin(), ::toupper);
      included.insert(id);
    }
    if (rootName.rfind("menuRoot", 0) == 0) continue;  // menus: MenuEx tests
    // Each tile template as one tile, with the layout's theme styles.
    for (pugi::xpath_node t : doc.select_nodes("//template[@itemWidth]")) {
      std::ostringstream xml;
      xml << "<SOUI width=\"" << t.node().attribute("itemWidth").value() << "\" height=\""
          << t.node().attribute("itemHeight").value() << "\">";
      for (pugi::xml_node c : doc.document_element().children("themeStyle")) c.print(xml, "", pugi::format_raw);
      xml << "<root size=\"-2,-2\" colorBkgnd=\"#FFFFFF\">";
      for (pugi::xml_node c : t.node().children()) c.print(xml, "", pugi::format_raw);
      xml << "</root></SOUI>";
      const std::string tileName = std::string(doc.document_element().attribute("name").value()) + "#template";
      SCOPED_TRACE(tileName);
      SOUI::SDlgBase tile;
      tile.SetLayoutXml(Utf8ToWide(xml.str()));
      if (!Show(tile)) continue;
      ++hosts;
      for (int scale : kScales) {
        if (scale != 100) tile.SetScale(scale);
        tile.UpdateWindow();
        measured += CheckHost(tileName, tile, misfits, used);
      }
      tile.DestroyWindow();
    }
    std::string hostName;
    SOUI::SDlgBase host;  // a dialog base: the layout's own theme styles apply
    if (rootName == "SOUI") {
      hostName = doc.document_element().attribute("name").value();
      host.SetLayoutXml(Utf8ToWide(ReadLayoutFile(file)));
    } else {
      auto part = kPartHosts.find(file.filename().string());
      if (part == kPartHosts.end()) continue;  // a page: seen inside the main window
      hostName = file.stem().string();
      host.SetLayoutXml(L"<SOUI width=\"" + std::to_wstring(part->second.width) + L"\" height=\"" +
                        std::to_wstring(part->second.height) + L"\"><root size=\"-2,-2\" colorBkgnd=\"#2F80ED\">" +
                        L"<include src=\"" + Utf8ToWide(std::string(part->second.resId)) + L"\"/></root></SOUI>");
    }
    SCOPED_TRACE(hostName);
    if (!Show(host)) continue;
    ++hosts;
    for (int scale : kScales) {
      if (scale != 100) host.SetScale(scale);
      host.UpdateWindow();
      measured += CheckHost(hostName, host, misfits, used);
    }
    host.DestroyWindow();
  }
  // Every include layout is seen somewhere.
  const auto index = sandpiper::test::ProgramResourceIndex(kFitRes);
  for (const auto& [id, file] : index) {
    if (file.parent_path().filename() != "layout") continue;
    pugi::xml_document doc;
    if (!doc.load_file(file.c_str()) || std::string(doc.document_element().name()) != "include") continue;
    std::string upper = id;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_TRUE(included.count(upper) || kPartHosts.count(file.filename().string())) << id << " is shown nowhere";
  }
  EXPECT_GT(hosts, 15);
  EXPECT_GT(measured, 1000);
  for (const auto* table : {&kRunTimeTexts, &kTileTexts})
    for (const RunTimeTexts& r : *table)
      EXPECT_TRUE(used.count(&r)) << r.host << ": no window " << WideToUtf8(std::wstring(r.control)) << " for the run-time texts";
  for (const Misfit& m : misfits) ADD_FAILURE() << m.host << ": " << m.path << " \"" << m.text << "\" " << m.why;
}

// The message boxes the program asks and tells with (CustomTextDlg at the caller's size: the
// width grows to the widest line, the height stays): every line inside the panel and above the
// buttons.
struct MessageBoxCase {
  const char* from;
  UDiskTextBox box;
};
const std::wstring kLongDisk = L"U盘[E:F:1023.99GB]";

TEST_F(LayoutTextFitTest, EveryMessageBoxShowsItsLinesAboveItsButtons) {
  const MessageBoxCase cases[] = {
      {"main window: page busy (online)",
       {L"提示", L"好的", L"", 320, 194, -1, {L"正在检测系统重装环节，请等待任务结", L"束后再重试"}}},
      {"main window: page busy (USB)",
       {L"提示", L"好的", L"", 320, 194, -1, {L"正在制作U盘启动盘，请等待任务结束后", L"再重试"}}},
      {"main window: clean the cache?",
       {L"提示", L"清理", L"取消", 300, 224, -1, {L"      清理缓存将删除历史下载的所有文", L"件，确定继续执行该操作吗?"}}},
      {"main window: cleaned", {L"提示", L"确定", L"", 300, 204, -1, {L"清理完成，已经释放1023.99GB空间！"}}},
      {"main window: not cleaned", {L"提示", L"确定", L"", 300, 204, -1, {L"清理失败，请任务结束后重试！"}}},
      {"main window: nothing to clean", {L"提示", L"确定", L"", 300, 204, -1, {L"暂无可清理的缓存！"}}},
      {"main window: PE flag", {L"提示", L"确定", L"", 280, 184, -1, {L"修复完成，请重新运行重装流程"}}},
      {"main window: close while working",
       {L"提示", L"确定", L"取消", 320, 232, 5, {L"是否关闭软件，停止重装？", L"停止重装不会对当前系统产生影响"}, 53}},
      {"USB page: make?",
       {L"提示", L"确定", L"取消", 320, 245, 2,
        {L"制作启动U盘会清除所选U盘的所有文件，", L"若有重要资料请备份后重试。", L"", L"确认开始制作U盘启动盘吗?"}}},
      {"USB page: write protected",
       {L"提示", L"确定", L"", 320, 204, -1, {kLongDisk + L"处于写保护状态，无法写入！", L"请解除U盘的写保护或更换U盘后重试。"}}},
      {"USB page: formatted", {L"提示", L"确定", L"", 320, 204, -1, {kLongDisk + L"格式化成功！"}}},
      {"USB page: format failed",
       {L"提示", L"确定", L"", 320, 204, -1, {kLongDisk + L"格式化失败！", L"错误码：0xffffffff"}}},
      {"USB page: Windows 7",
       {L"提示", L"确定", L"", 380, 245, 2,
        {L"在 Windows 7 系统下制作启动U盘可能会失败。", L"", L"请使用 Windows 10 及以上版本的电脑制作启动U盘。"}}},
      {"USB page: clean?",
       {L"提示", L"确定", L"取消", 320, 204, -1, {L"该操作将删除所选" + kLongDisk + L"的全部文件,", L"确定继续该操作吗?"}}},
      {"USB download: cancel the make?",
       {L"提示", L"确定", L"取消", 320, 245, 2,
        {L"执行该操作将取消制作U盘启动盘并清空\n当前所选U盘的空间。", L"", L"确定执行该操作吗?"}}},
      {"boot menu: delete?",
       {L"提示", L"取消", L"确定", 320, 204, -1, {L"确定删除Veltrim Windows PE Online Install Mode开机启动菜单吗?"}}},
  };
  for (const MessageBoxCase& c : cases) {
    SCOPED_TRACE(c.from);
    uitest::Driven<CustomTextDlg> dlg(c.box.title, c.box.confirm, c.box.cancel, c.box.width, c.box.height);
    FillTextBox(dlg, c.box);
    std::vector<std::string> faults;
    dlg.WhenShown([&](uitest::Driven<CustomTextDlg>& d) {
      SOUI::SHostWnd& host = d.GetCommonDialog();
      host.GetRoot()->UpdateLayout();
      for (const wchar_t* name : {L"text_title", L"text_content", L"btn_confirm", L"btn_cancel"}) {
        SWindow* w = d.Find(name);
        if (!w || !w->IsVisible(true) || w->GetWindowText().empty()) continue;
        const std::string why = Check(w, host);
        if (!why.empty()) faults.push_back(WideToUtf8(std::wstring(name)) + " " + why);
      }
      SWindow* content = d.Find(L"text_content");
      const Measured m = Measure(content);
      const CRect text(m.box.left, m.box.top, m.box.left + m.need.cx, m.box.top + m.need.cy);
      for (const wchar_t* name : {L"btn_confirm", L"btn_cancel"}) {
        SWindow* button = d.Find(name);
        if (button && button->IsVisible(true) && !(text & button->GetWindowRect()).IsRectEmpty())
          faults.push_back("the lines (down to " + std::to_string(text.bottom) + ") run under " +
                           WideToUtf8(std::wstring(name)) + " (from " + std::to_string(button->GetWindowRect().top) + ")");
      }
      d.GetCommonDialog().EndDialog(2);
    });
    EXPECT_EQ(dlg.DoModal(nullptr), 2);
    for (const std::string& f : faults) ADD_FAILURE() << c.from << ": " << f;
  }
}

}  // namespace
