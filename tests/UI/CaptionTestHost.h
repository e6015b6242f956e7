#pragma once
// The caption part's tests: a 640×120 window standing in for the main window, holding the
// caption part, and the fixture both caption test files build on.
//
// The host notes the messages a test asks for ("1154", or "31024:<wParam>,<lParam>" where the
// parameters matter) and WM_CLOSE as "close", which it keeps from closing it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Share/DlgRecallManager.h"
#include "Share/MainThreadDispatcher.h"
#include "UI/SPartCaption.h"
#include "net/AccountModuleBridge.h"
#include "tests/UI/UiFixture.h"
#include "uikit/SCaptionEx.h"
#include "uikit/SCtrlPart.h"
#include "uikit/SDlgBaseWnd.h"
#include "uikit/SImageWndEx.h"

namespace uitest {

class CaptionTestHost : public SOUI::SDlgBaseWnd {
 public:
  struct Noted {
    UINT msg;
    bool withParams = false;
  };

  explicit CaptionTestHost(std::vector<Noted> noted) : noted_(std::move(noted)) {
    SetLayoutXml(L"<SOUI width='640' height='120'><root colorBkgnd='#FFFFFF'>"
                 L"<part name='part_caption' pos='0,0,-0,@40' src='LAYOUTGLOBAL:part_main_caption'/>"
                 L"</root></SOUI>");
  }

  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result, DWORD id) override {
    for (const Noted& n : noted_) {
      if (n.msg != msg) continue;
      std::string entry = std::to_string(msg);
      if (n.withParams) entry += ":" + std::to_string(wParam) + "," + std::to_string(lParam);
      seen.push_back(entry);
    }
    if (msg == WM_CLOSE) {
      seen.push_back("close");
      result = 0;
      return TRUE;
    }
    return SOUI::SDlgBaseWnd::ProcessWindowMessage(hwnd, msg, wParam, lParam, result, id);
  }

  std::vector<std::string> seen;

 private:
  std::vector<Noted> noted_;
};

// The toolkit with the caption's control classes, the program folder with the hot-plug plug-in
// stand-in, the account module's start-up values; AttachCaption makes the host and the part.
class CaptionTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    app->RegisterWindowClass<SOUI::SCaptionEx>();
    app->RegisterWindowClass<SOUI::SCtrlPart>();
    app->RegisterWindowClass<SOUI::SImageWndEx>();
    std::filesystem::create_directories(DriveC() / "ProgramData" / "Sandpiper");
    std::filesystem::create_directories(DriveC() / "Users" / "User" / "AppData" / "Local" / "Temp");
    std::filesystem::copy_file(SANDPIPER_HOTPLUG_MODULE, DriveC() / "Program Files" / "Sandpiper" / "QdHotPlug.dll",
                               std::filesystem::copy_options::overwrite_existing);
    AccountModuleBridge::ForgetInitDataForTests();
    AccountModuleBridge::Instance().SetInitData(L"Sandpiper", L"C:\\ProgramData\\Sandpiper\\config.ini", L"350",
                                                L"001", L"663", L"key", L"https://app.example.invalid/", L"", L"",
                                                L"", L"key", L"", L"", L"", L"");
  }
  void TearDown() override {
    caption_.reset();
    if (host_) host_->DestroyWindow();
    host_.reset();
    DlgRecallManager::Instance().SetMainWindow(nullptr);
    for (HWND w : std::vector<HWND>(DlgRecallManager::Instance().GetTopWindows()))
      DlgRecallManager::Instance().RemoveTopWindow(w);
    MainThreadDispatcher::Instance().SetWindow(nullptr);
    UiTest::TearDown();
  }

  // Makes the host noting `noted` and the caption part on it (the part registered as the main
  // window registers its parts); `beforeCaption` runs between the two. The caption's
  // initialisation runs at once.
  void AttachCaption(std::vector<CaptionTestHost::Noted> noted, bool updateCheck, bool startupOnThread,
                     const std::function<void()>& beforeCaption = {}) {
    host_ = std::make_unique<CaptionTestHost>(std::move(noted));
    ASSERT_NE(host_->Create(nullptr, WS_POPUP, 0, 50, 50, 640, 120), nullptr);
    auto* part = host_->FindChildByName2<SOUI::SCtrlPart>(L"part_caption");
    ASSERT_NE(part, nullptr);
    host_->AddMsgReceiver(part);
    if (beforeCaption) beforeCaption();
    caption_ = std::make_unique<SPartCaption>(host_.get(), part, startupOnThread);
    caption_->SetUpdateCheck(updateCheck);
    part->SetPartHandler(caption_.get());
  }

  std::unique_ptr<CaptionTestHost> host_;
  std::unique_ptr<SPartCaption> caption_;
};

}  // namespace uitest
