#pragma once
// "gifplayer": a window that shows an animated skin ("skin" names a kind of "skinani", such as
// a "gif" skin) and steps through its frames on the host's timeline while it is shown. Each
// frame shows for its delay (hundredths of a second) or 90 ms when the delay is 0, within the
// timeline's 10 ms. A skin with fewer than two frames is drawn but never animated.
//
// A skin made by PlayGifFile/PlayApngFile belongs to the player: it is released when another
// skin takes its place or the player goes. Skins from the pool belong to the pool.
#include <string>

#include "toolkit/res/SSkinAni.h"
#include "toolkit/window/SWindow.h"

namespace uikit {

class SGifPlayer : public SOUI::SWindow, public SOUI::ITimelineHandler {
  SOUI_CLASS_NAME(SOUI::SWindow, L"gifplayer")
 public:
  SGifPlayer();

  // "skin": E_FAIL when the pool has no such skin, S_FALSE (old skin kept) when it is not an
  // animated skin; otherwise S_OK while loading, S_FALSE afterwards.
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  void OnNextFrame() override;

  // Plays a file through a new "gif" (or "apng") skin; false when it decodes no frame.
  bool PlayGifFile(const std::wstring& path);
  // An animated PNG: libpng reads only its first frame, so the player shows that one.
  bool PlayApngFile(const std::wstring& path);

  SOUI::SSkinAni* GetAniSkin() const { return skin_; }
  int GetFrame() const { return frame_; }
  int GetRemainingMs() const { return remainingMs_; }
  bool IsRegistered() const { return registered_; }

 protected:
  ~SGifPlayer() override;
  void OnPaint(SOUI::IRenderTarget* rt) override;
  void OnStateChanged(DWORD oldState, DWORD newState) override;
  void OnDestroying() override;
  SOUI::CSize MeasureContent(int widthLimit, int heightLimit) override;

 private:
  bool PlayFile(const wchar_t* skinClass, const std::wstring& path);
  void SetSkin(SOUI::SSkinAni* skin, bool owned);
  int DelayMs() const;
  void Register();
  void Unregister();

  SOUI::SSkinAni* skin_ = nullptr;
  SOUI::SAutoRefPtr<SOUI::ISkinObj> ownedSkin_;  // a skin PlayGifFile made
  int frame_ = 0;
  int remainingMs_ = 0;
  bool registered_ = false;
  bool painted_ = false;
};

}  // namespace uikit
