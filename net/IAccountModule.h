#pragma once
// The account module's interfaces, as the program calls them.
//
// The module (vip.dll) exports "GetVIPExport", a function without arguments that returns the
// main interface. Every interface is a table of operations called by position (the first
// position is 0), so the order of the declarations below is the contract: a slot the program
// does not use is kept as a placeholder, and nothing may be inserted, removed or reordered.
// The interfaces have no virtual destructor (it would take slots); the module owns and frees
// its objects.
//
// Texts are zero-terminated wide strings owned by the module: the program copies what it
// keeps. The module returns a valid text (empty when it has nothing) from every operation that
// returns one; the program still reads a null text as empty. Operations whose result the
// program ignores return a flag that nobody reads.
#include <cstdint>

#include "platform/core/WinTypes.h"

// The settings store that the module keeps for the program.
class IAccountSettings {
 public:
  virtual const wchar_t* GetValue(const wchar_t* key) = 0;  // 0
  virtual void Slot1() {}
  virtual void SetText(const wchar_t* key, const wchar_t* value) = 0;  // 2
  virtual bool SetNumber(const wchar_t* key, std::uint32_t value) = 0;  // 3
  virtual void Slot4() {}
  virtual void Slot5() {}
  virtual void Slot6() {}
  virtual void Slot7() {}
  virtual const wchar_t* GetSavedSignIn() = 0;  // 8: empty when none is saved
  virtual void SetSavedSignIn(const wchar_t* text) = 0;  // 9
  virtual void Slot10() {}
  virtual void Slot11() {}
  virtual void SetPageSignInText(const wchar_t* text) = 0;  // 12: the second text a sign-in page returns

 protected:
  ~IAccountSettings() = default;
};

// Addresses of the maker's web pages.
class IAccountUrlBuilder {
 public:
  virtual std::intptr_t Prepare(int zero) = 0;  // 0: the value handed on to IAccountServerConfig::Confirm
  virtual void Slot1() {}
  virtual void Slot2() {}
  virtual void Slot3() {}
  virtual void Slot4() {}
  virtual void Slot5() {}
  virtual void Slot6() {}
  virtual void Slot7() {}
  // 8: the address of a page from its parameters (compact JSON), its path and a base address.
  virtual const wchar_t* BuildPageUrl(const wchar_t* paramsJson, const wchar_t* path, const wchar_t* baseUrl) = 0;
  // 9: opens the customer-service page: product name, the trigger position (for example
  // "pc_button"), a flag and the base address.
  virtual bool OpenCustomerService(const wchar_t* productName, const wchar_t* position, int flag,
                                   const wchar_t* baseUrl) = 0;
  // 10: the system-information text handed to the account pages that ask for it.
  virtual const wchar_t* GetSystemInfo() = 0;
  virtual void Slot11() {}
  virtual void Slot12() {}
  virtual void Slot13() {}
  virtual void Slot14() {}
  virtual void Slot15() {}
  virtual void Slot16() {}
  virtual void Slot17() {}
  virtual void Slot18() {}
  virtual void Slot19() {}
  // 20: as 8, for a page whose address is signed with the key.
  virtual const wchar_t* BuildSignedPageUrl(const wchar_t* paramsJson, const wchar_t* path, const wchar_t* baseUrl,
                                            const wchar_t* key) = 0;
  virtual const wchar_t* GetPageToken() = 0;  // 21: handed back to a web page that asks for it

 protected:
  ~IAccountUrlBuilder() = default;
};

// The server's configuration for this product.
class IAccountServerConfig {
 public:
  virtual const wchar_t* GetLatestVersion() = 0;  // 0: digits only, like the product number
  virtual void Slot1() {}
  virtual void Slot2() {}
  virtual void Slot3() {}
  virtual void Slot4() {}
  virtual void Slot5() {}
  virtual void Slot6() {}
  virtual void Slot7() {}
  virtual void Slot8() {}
  virtual void Slot9() {}
  virtual void Slot10() {}
  virtual const wchar_t* GetProductPageUrl() = 0;  // 11: empty when the server names none
  virtual void SetProductPageUrl(const wchar_t* url) = 0;  // 12
  virtual void Slot13() {}
  virtual void Slot14() {}
  virtual void Slot15() {}
  virtual void Slot16() {}
  virtual void Slot17() {}
  virtual void Slot18() {}
  virtual void Slot19() {}
  virtual void Slot20() {}
  virtual bool ShowNewClientAd() = 0;  // 21
  virtual void Slot22() {}
  virtual void Slot23() {}
  virtual void Slot24() {}
  virtual void Slot25() {}
  virtual const wchar_t* GetLogReportSwitch() = 0;  // 26: "1" switches usage reports on
  virtual bool IsAccountEnabled() = 0;  // 27: false hides the caption's account controls
  virtual const wchar_t* GetSetting(const wchar_t* key) = 0;  // 28: a server setting by key
  virtual bool Confirm(std::intptr_t value) = 0;  // 29: the value of IAccountUrlBuilder::Prepare
  virtual void SetStartFlag(bool flag) = 0;  // 30
  virtual const wchar_t* GetPluginInfo() = 0;  // 31: JSON text

 protected:
  ~IAccountServerConfig() = default;
};

// Facts of the product.
class IAccountProduct {
 public:
  virtual const wchar_t* GetUpdaterText() = 0;  // 0: passed to the self-updater
  virtual void Slot1() {}
  virtual void Slot2() {}
  virtual void Slot3() {}
  virtual void Slot4() {}
  virtual void Slot5() {}
  virtual const wchar_t* GetKey() = 0;  // 6: the application key
  virtual void Slot7() {}
  virtual void Slot8() {}
  virtual void Slot9() {}
  virtual const wchar_t* GetVersionText() = 0;  // 10
  virtual const wchar_t* GetMachineCode() = 0;  // 11

 protected:
  ~IAccountProduct() = default;
};

// The signed-in user.
class IAccountUser {
 public:
  virtual const wchar_t* GetUserId() = 0;  // 0: empty when nobody is signed in
  virtual const wchar_t* GetInfoJson() = 0;  // 1: the user's data as JSON text
  virtual const wchar_t* GetExtraInfoJson() = 0;  // 2: further user data as JSON text, null when none
  virtual void Slot3() {}
  virtual void Slot4() {}
  virtual void Slot5() {}
  virtual void Slot6() {}
  virtual void Slot7() {}
  virtual void Slot8() {}
  virtual void Slot9() {}
  virtual void Slot10() {}
  virtual void Slot11() {}
  virtual void Slot12() {}
  virtual void Slot13() {}
  virtual const wchar_t* GetAccountType() = 0;  // 14: "8" signed in as this device (a device login)
  virtual void Slot15() {}
  virtual void Slot16() {}
  virtual void Slot17() {}
  virtual void Slot18() {}
  virtual const wchar_t* GetAvatarUrl() = 0;  // 19: the user's picture
  virtual void Slot20() {}
  virtual void Slot21() {}
  virtual void SetPageMode(const wchar_t* code) = 0;  // 22: the sign-in source, "0" to "3"
  virtual void Slot23() {}
  virtual void Slot24() {}
  virtual bool IsSignedIn() = 0;  // 25: a user (or this device) is signed in
  virtual bool GetFlag26() = 0;  // 26
  virtual void Slot27() {}
  virtual void Slot28() {}
  virtual bool GetFlag29() = 0;  // 29
  virtual void Slot30() {}
  virtual void Slot31() {}
  virtual void Slot32() {}
  virtual void Refresh(bool flag) = 0;  // 33
  virtual void SignIn(const wchar_t* text, bool flag) = 0;  // 34
  virtual void SetSignInFlag(bool flag) = 0;  // 35
  virtual void Slot36() {}
  virtual void SignOut() = 0;  // 37
  virtual const wchar_t* GetMemberType() = 0;  // 38
  virtual void Slot39() {}
  virtual void Slot40() {}
  virtual void Slot41() {}
  virtual void Slot42() {}
  virtual void Slot43() {}
  virtual void Slot44() {}
  virtual const wchar_t* GetDeviceSignInText() = 0;  // 45
  virtual const wchar_t* GetDisplayId() = 0;  // 46: shown after "ID："
  // 47: true, with the code stored, when the last sign-in check failed; the code is valid only then.
  virtual bool GetSignInError(std::int32_t* code) = 0;

 protected:
  ~IAccountUser() = default;
};

// The usage-log reporter.
class IAccountLogReporter {
 public:
  virtual void Start() = 0;  // 0
  virtual void Stop() = 0;  // 1
  virtual void Report(const wchar_t* logType, const wchar_t* logContent) = 0;  // 2
  virtual const wchar_t* GetSessionId() = 0;  // 3
  virtual void Slot4() {}
  virtual void SetAppKey(const wchar_t* key) = 0;  // 5
  virtual void Slot6() {}
  virtual void SetChannelId(const wchar_t* channelId) = 0;  // 7
  virtual void Begin(int zero) = 0;  // 8: called last when reporting is switched on
  virtual void SetServerUrl(const wchar_t* baseUrl) = 0;  // 9

 protected:
  ~IAccountLogReporter() = default;
};

// The main interface, returned by "GetVIPExport".
class IAccountModule {
 public:
  virtual void Shutdown() = 0;  // 0: called just before the module is unloaded
  virtual bool SetParentWindow(HWND parent) = 0;  // 1
  virtual bool SetConfigIniPath(const wchar_t* path) = 0;  // 2
  virtual void Slot3() {}
  virtual IAccountSettings* GetSettings() = 0;  // 4
  virtual IAccountUrlBuilder* GetUrlBuilder() = 0;  // 5
  virtual IAccountServerConfig* GetServerConfig() = 0;  // 6
  virtual IAccountProduct* GetProduct() = 0;  // 7
  virtual IAccountUser* GetUser() = 0;  // 8
  virtual IAccountLogReporter* GetLogReporter() = 0;  // 9
  virtual void Slot10() {}
  virtual void Slot11() {}
  virtual void Slot12() {}
  virtual bool SetWebManageUrl(const wchar_t* baseUrl, int zero) = 0;  // 13
  virtual void Slot14() {}
  virtual void Slot15() {}
  virtual void Slot16() {}
  virtual void Slot17() {}
  virtual void Slot18() {}
  // 19: the start-up data: product, channel and vendor numbers, application key, application
  // server's base address, a flag (false) and one more text (empty).
  virtual bool SetStartupData(const wchar_t* productNumber, const wchar_t* channelNumber,
                              const wchar_t* vendorNumber, const wchar_t* appKey, const wchar_t* appBaseUrl,
                              bool flag, const wchar_t* extra) = 0;

 protected:
  ~IAccountModule() = default;
};

// The module's one export.
using GetVIPExportFunction = IAccountModule* (*)();
inline constexpr const char kAccountModuleExport[] = "GetVIPExport";
