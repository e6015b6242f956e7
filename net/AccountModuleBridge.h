#pragma once
// The binding of the account module (vip.dll): the user, the server settings, product facts,
// the usage-log reporter and the addresses of the account pages all come from it.
//
// One bridge per process (AccountModuleBridge::Instance). Creating it loads the module from
// the program's own folder by its full path (never through a library search, so no other
// folder can supply a module of that name). When the module cannot be loaded, or does not
// give its main interface, the program shows "can't load vip" (caption "Tip") and ends with
// exit code -1 (ExitProgram): nothing of the program runs without it.
//
// Start-up hands the module its start-up texts once (SetInitData); each window part that
// needs the module for itself calls Init. The bridge takes no lock of its own: the module's
// operations may be called from any thread.
#include <cstdint>
#include <memory>
#include <string>

#include "net/IAccountModule.h"
#include "platform/core/WinTypes.h"

// Loads the module and finds its export.
class AccountModuleLoader {
 public:
  // The module's file name in the program's folder.
  static constexpr const wchar_t* kModuleFileName = L"vip.dll";

  // Loads the module from the program's folder; IsLoaded tells whether it worked.
  AccountModuleLoader();
  // Shuts the module down (main interface position 0) and unloads it.
  ~AccountModuleLoader();
  AccountModuleLoader(const AccountModuleLoader&) = delete;
  AccountModuleLoader& operator=(const AccountModuleLoader&) = delete;

  // True when the module is loaded and gives its main interface.
  bool IsLoaded() const { return module_ != nullptr; }
  // The main interface; null when no module is loaded.
  IAccountModule* GetInterface();
  // The full path the module is loaded from: the program's folder and kModuleFileName.
  static std::wstring ModulePath();

 private:
  HMODULE module_ = nullptr;
  GetVIPExportFunction export_ = nullptr;
};

class AccountModuleBridge {
 public:
  // The bridge, created (and the module loaded) on the first call.
  static AccountModuleBridge& Instance();
  // Destroys the bridge: the log reporter stops, the module is shut down and unloaded. A later
  // Instance loads it again.
  static void Release();

  // Hands the start-up texts to the module, once per process: true when this call stored
  // them, false (and nothing stored or called) when they were handed over already.
  // The texts in order: product name, path of config.ini, product number, channel number,
  // vendor number, application key, application-server base URL, web-management base URL,
  // product page URL, full channel id, application key again, then four texts kept unused.
  bool SetInitData(const std::wstring& productName, const std::wstring& configIniPath,
                   const std::wstring& productNumber, const std::wstring& channelNumber,
                   const std::wstring& vendorNumber, const std::wstring& appKey, const std::wstring& appBaseUrl,
                   const std::wstring& webManageUrl, const std::wstring& productPageUrl,
                   const std::wstring& fullChannelId, const std::wstring& appKey2, const std::wstring& unused6,
                   const std::wstring& unused7, const std::wstring& unused8, const std::wstring& extra13);

  // Initialises the module for a window: the start-up texts (handed over here unless that
  // happened already), the parent window unless noParent is set, the web-management address,
  // the start flag, and the usage-log reporter when the server switches it on. Returns the
  // server's answer to the start (server configuration position 29).
  bool Init(HWND parent, const std::wstring& productName, const std::wstring& configIniPath,
            const std::wstring& productNumber, const std::wstring& channelNumber, const std::wstring& vendorNumber,
            const std::wstring& appKey, const std::wstring& appBaseUrl, const std::wstring& webManageUrl,
            const std::wstring& productPageUrl, const std::wstring& fullChannelId, const std::wstring& appKey2,
            const std::wstring& unused6, const std::wstring& unused7, const std::wstring& unused8, bool startFlag,
            bool noParent);

  void SetParentWindow(HWND parent);

  // The module's sub-interfaces; null when the bridge has no module.
  IAccountSettings* GetSettings();
  IAccountUrlBuilder* GetUrlBuilder();
  IAccountServerConfig* GetServerConfig();
  IAccountProduct* GetProduct();
  IAccountUser* GetUser();
  IAccountLogReporter* GetLogReporter();

  // Refreshes a saved sign-in (source code "1"); when the user id is then empty the saved
  // sign-in text is cleared. Does nothing unless IsSignedIn gives 1.
  void RefreshUser(bool flag);
  // 1 when a sign-in text is saved; otherwise signs in as this device and gives 0.
  std::int32_t IsSignedIn();
  void SignOut();
  // Tells the module where the next sign-in comes from.
  void SetSignInSource(const std::wstring& code, bool flag);
  // A sign-in finished inside a web page: the page's second text is stored, the source code
  // "3" told, then the module signs in with the page's first text (its sign-in text). The module
  // answers as it always does, with 31024 to its parent window (wParam 1 once the user is
  // signed in, an error code in lParam when the text was refused).
  void SignInFromPage(const std::wstring& signInText, const std::wstring& secondText);

  // Addresses of the account pages. Their parameters are compact JSON built with the JSON
  // library, so any user id or theme gives valid JSON.
  std::wstring BuildServiceNotificationUrl();
  std::wstring BuildQuestionAdviceUrl();
  std::wstring BuildAboutUrl();
  std::wstring BuildUserCenterUrl();
  // kind: 1 WeChat, 2 phone, 3 e-mail, 4 QQ; any other kind names no sign-in page.
  std::wstring BuildMergeLoginUrl(int kind);
  // The address of a page from its parameters (compact JSON), its path and a base address;
  // empty without a module.
  std::wstring BuildPageUrl(const std::wstring& paramsJson, const std::wstring& path, const std::wstring& baseUrl);
  // Opens the customer-service page (product name, trigger position, flag, base address).
  void OpenCustomerService(const std::wstring& productName, const std::wstring& position, int flag,
                           const std::wstring& baseUrl);
  // The module's system-information text (empty without a module).
  std::wstring GetSystemInfo();

  std::wstring GetProductName() const;
  // The web base address: the application server's, the base of the sign-in, registration and
  // other account pages.
  const std::wstring& GetWebBaseUrl() const;
  const std::wstring& GetProductPageUrl() const;
  const std::wstring& GetEmptyText() const;
  const std::wstring& GetConfigIniPath() const;

  // Tests only: forget that the start-up texts were handed over (the flag otherwise lives as
  // long as the process).
  static void ForgetInitDataForTests();

 private:
  // The start-up texts by number.
  enum Text {
    kProductName = 0,
    kProductNumber = 1,
    kChannelNumber = 2,
    kVendorNumber = 3,
    kAppKey = 4,
    kAppBaseUrl = 5,
    kUnused6 = 6,
    kUnused7 = 7,
    kUnused8 = 8,
    kWebManageUrl = 9,
    kProductPageUrl = 10,
    kFullChannelId = 11,
    kAppKey2 = 12,
    kExtra13 = 13,
    kEmpty14 = 14,
    kConfigIniPath = 15,
    kTextCount = 16
  };

  AccountModuleBridge();
  ~AccountModuleBridge();
  AccountModuleBridge(const AccountModuleBridge&) = delete;
  AccountModuleBridge& operator=(const AccountModuleBridge&) = delete;

  IAccountModule* Module();
  // The user id as the module gives it (empty without a module).
  std::wstring UserId();
  std::wstring PageUrl(const std::wstring& paramsJson, const wchar_t* path);

  std::unique_ptr<AccountModuleLoader> loader_;
  std::wstring texts_[kTextCount];
};
