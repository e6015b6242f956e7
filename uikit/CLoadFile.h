#pragma once
// One image view's download: a pool task that fetches a picture into a CASyncBitmap and tells
// the host window with message 11025 (WPARAM 0, LPARAM the owner) when it has arrived.
//
// Each attempt reads a file:/// URL from disk, or fetches an http(s) URL with libcurl and, when
// that fails, once more through WinINet. Other schemes fail. Bodies above 10 MiB fail. Stop()
// reaches a running libcurl transfer within 100 ms and every WinINet wait within 100 ms; the
// WinINet waits for its handles are bounded by the receive time-out as well.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Share/ITask.h"
#include "uikit/CASyncBitmap.h"

namespace SOUI {

// Posted to the host window when a picture has arrived.
constexpr UINT UM_IMAGE_LOADED = 11025;

class CLoadFile : public ITask {
 public:
  // The agent WinINet requests carry.
  static constexpr const wchar_t* kWinInetAgent = L"Microsoft Internet Explorer";

  CLoadFile() = default;
  ~CLoadFile() override = default;

  // The retry loop: up to `retries` attempts, none for 0 or below; stops when cancelled.
  bool Run(HANDLE thread) override;
  // Sets the cancelled flag.
  bool Stop() override;
  // One attempt; posts 11025 when it brought a picture, the task is not cancelled and the
  // host window still exists.
  virtual bool LoadOnce();

  bool IsCancelled() const { return cancelled_.load(); }

  void SetHostWindow(HWND window) { hostWindow_ = window; }
  void SetUrl(const std::wstring& url) { url_ = url; }
  void SetHolder(std::shared_ptr<CASyncBitmap> holder) { holder_ = std::move(holder); }
  void SetOwner(void* owner) { owner_ = owner; }
  void SetTimeouts(std::int32_t connectMs, std::int32_t sendMs, std::int32_t receiveMs) {
    connectTimeoutMs_ = connectMs;
    sendTimeoutMs_ = sendMs;
    receiveTimeoutMs_ = receiveMs;
  }
  void SetRetries(std::int32_t retries) { retries_ = retries; }

 protected:
  bool FetchWithCurl();
  bool FetchWithWinInet();

 private:
  HWND hostWindow_ = nullptr;
  std::wstring url_;
  std::atomic<bool> cancelled_{false};
  std::shared_ptr<CASyncBitmap> holder_;
  void* owner_ = nullptr;
  std::int32_t connectTimeoutMs_ = 3000;
  std::int32_t sendTimeoutMs_ = 3000;
  std::int32_t receiveTimeoutMs_ = 3000;
  std::int32_t retries_ = 3;
};

}  // namespace SOUI
