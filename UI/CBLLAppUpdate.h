#pragma once
// CBLLAppUpdate: the self-update launcher. It compares the newest version of the server
// configuration with the running one and, when an update applies (or the user asked), starts
// the updater "QdUpdateEx.exe" with a command line describing the program, then waits in a
// nested message loop, the program's top windows disabled, until the updater answers through
// message 2024 on the "Wnd2Msg" window or ends. RunUpdater's result: true when the updater asked
// the program to exit so it can replace it.
//
// The updater is never started from a folder other users may write: the program folder's copy
// is copied into a fresh folder of the user's temporary folder, and that copy starts only when
// its MD5 equals the program folder's file and the digest pinned by [maker] UpdaterMd5 (no pin:
// nothing starts; the automatic check then does not try at all). Versions compare part by part
// as numbers ("1000" is newer than "350", "3.10.0" than "3.9.0"), by the same rule as the bottom
// bar's update mark (Utility/VersionText.h).
//
// What happened is told in the program's own tip ("提示"): a manual check that the server
// answers with no newer version, and that the updater leaves without taking over, says
// kTextUpToDate; a check without a usable answer (no server configuration, a newest version
// that is not a version text, no running version) says kTextCheckFailed and why, and starts
// nothing; an updater that cannot start (not pinned, missing, not the pinned bytes, not
// copied, refused by the shell) says "Error:无法启动更新器,%d" and why. GetOutcome tells the
// caller which it was.
//
// Message 2024 (wParam): 1 the updater accepts (the program exits), 2 it declines; 3 records the
// time of the last update prompt ("APP" / "last_tip_update_time" in config.ini: lParam 1 clears
// it, anything else writes now as a FILETIME count); 4 answers 1 when a prompt is due (none in
// the last 7 days). Everything on the UI thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UI/SWnd2Msg.h"
#include "toolkit/window/SMessageLoop.h"

// -1 when the first file cannot be opened, 1 when the second cannot, else the order of their
// last-write times (-1, 0, 1).
int CompareFileWriteTimes(const std::wstring& first, const std::wstring& second);

class CBLLAppUpdate : public SWnd2Msg {
 public:
  static constexpr UINT kUpdaterMessage = 2024;
  static constexpr UINT_PTR kWaitTimer = 100;
  static constexpr UINT kWaitTimerMs = 10;
  static constexpr std::uint64_t kTipInterval = 6048000000000ull;  // 7 days in 100 ns units
  static constexpr const wchar_t* kUpdaterFileName = L"QdUpdateEx.exe";

  // The tip's texts (through the translator).
  static constexpr const wchar_t* kTextUpToDate = L"当前已是最新版本，无需更新。";
  static constexpr const wchar_t* kTextCheckFailed = L"检查更新失败，请稍后重试。";
  static constexpr const wchar_t* kReasonNoAnswer = L"原因：未能从服务器获取最新版本信息。";
  static constexpr const wchar_t* kReasonBadAnswer = L"原因：服务器返回的版本信息无效。";
  static constexpr const wchar_t* kReasonNoCurrentVersion = L"原因：无法读取当前软件的版本信息。";
  static constexpr const wchar_t* kReasonNoPin = L"原因：未配置更新程序的校验值。";
  static constexpr const wchar_t* kReasonUpdaterMissing = L"原因：找不到更新程序。";
  static constexpr const wchar_t* kReasonDigest = L"原因：更新程序校验失败，文件可能已被改动。";
  static constexpr const wchar_t* kReasonCopy = L"原因：无法复制更新程序。";
  static constexpr const wchar_t* kReasonLine = L"原因：版本信息含有无法传给更新程序的字符。";
  static constexpr const wchar_t* kReasonShell = L"原因：系统未能启动更新程序。";

  // What the last RunUpdater did.
  enum class Outcome {
    kNothing,      // no check was due (an automatic check without a newer version or prompt)
    kCheckFailed,  // the user's check had no usable answer: tip, nothing started
    kStartFailed,  // the updater could not start: tip
    kAccepted,     // the updater takes over: the program exits
    kDeclined,     // a newer version, and the updater did not take over
    kUpToDate,     // no newer version, and the updater did not take over (the user's check: tip)
  };

  // Fills the members from the account module (InitFromAccountModule).
  CBLLAppUpdate();
  // Members empty; Init fills them (tests and callers with explicit values).
  struct NoAccountModule {};
  explicit CBLLAppUpdate(NoAccountModule) {}
  ~CBLLAppUpdate() override;

  void InitFromAccountModule();
  void Init(const std::wstring& appFile, const std::wstring& iniPath, const std::wstring& newestVersion,
            const std::wstring& currentVersion, const std::wstring& versionInfo, const std::wstring& company,
            bool oversea, bool force);

  bool RunUpdater(HWND parent, const std::wstring& urlBase, bool manual, bool automatic);
  bool IsTipDue();
  bool RecordTipTime(bool clear);
  LRESULT OnUpdaterMessage(WPARAM wParam, LPARAM lParam);
  void OnTimer(UINT_PTR id) override;
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId = 0) override;

  // The updater's command line for a parent window and base address; empty when a value holds
  // a quote, which no line can carry safely (nothing starts then).
  std::wstring BuildCommandLine(HWND parent, const std::wstring& urlBase) const;
  // A handle as the C run time's "%p" writes it: 16 upper-case hexadecimal digits.
  static std::wstring HandleText(const void* handle);
  // Copies the program folder's updater into a fresh private folder and checks its digest;
  // the copy's path, or empty when anything failed (then nothing may start).
  // reason, when given, gets the tip's line for a failure.
  std::wstring PrepareUpdaterCopy(std::wstring* reason = nullptr) const;

  bool IsAccepted() const { return accepted_; }
  Outcome GetOutcome() const { return outcome_; }
  bool IsWaiting() const { return loop_ != nullptr; }
  const std::wstring& GetNewestVersion() const { return newestVersion_; }
  const std::wstring& GetIniPath() const { return iniPath_; }

 private:
  // The program's tip, modal over parent (none for the desktop), with one line per text.
  static void ShowTip(HWND parent, const std::vector<std::wstring>& lines);

  BOOL msgHandled_ = FALSE;
  std::shared_ptr<SOUI::SMessageLoop> loop_;
  HANDLE process_ = nullptr;
  bool accepted_ = false;
  bool oversea_ = false;
  bool force_ = false;
  // The server's newest version was not a version text (and was dropped).
  bool newestRefused_ = false;
  Outcome outcome_ = Outcome::kNothing;
  std::wstring appFile_;
  std::wstring iniPath_;
  std::wstring newestVersion_;
  std::wstring currentVersion_;
  std::wstring versionInfo_;
  std::wstring company_;
};
