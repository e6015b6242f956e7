#pragma once
// "gif": an animated skin decoded by GDI+ (every frame of a GIF with its delay; one frame for
// other pictures). "src" = TYPE:NAME or NAME names a raw resource, of type "gif" when only the
// name is given.
#include <string>

#include "platform/gdiplus/Gdiplus.h"
#include "toolkit/res/SSkinAni.h"

namespace uikit {

class SSkinGif : public SOUI::SSkinAni {
  SOUI_CLASS_NAME(SOUI::SSkinAni, L"gif")
 public:
  HRESULT SetAttribute(const std::wstring& name, const std::wstring& value, bool loading) override;
  // Frame count, 0 when nothing decoded (the skin then has no frames).
  int LoadFromFile(const std::wstring& path) override;
  int LoadFromMemory(const void* data, std::size_t size) override;

  // GDI+ for the process, for a program that starts it nowhere else.
  static bool StartGdiplus();
  static void StopGdiplus();

 protected:
  SOUI::SSkinObjBase* Clone() const override;
  int DecodeFrames(Gdiplus::Image* image);
};

// "apng": an animated PNG. libpng reads no animation, so the skin holds the first frame only.
class SSkinApng : public SSkinGif {
  SOUI_CLASS_NAME(SSkinGif, L"apng")
 protected:
  SOUI::SSkinObjBase* Clone() const override;
};

}  // namespace uikit
