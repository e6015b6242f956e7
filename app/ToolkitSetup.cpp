/*
 * Installs the program's additions on a toolkit application and takes them off again. The
 * constructor switches the default layout unit to dp, registers the program's classes and icon
 * font, and starts the web engine. It then puts in the tooltip factory, a text measurer built on
 * the application's render factory and, with a display, the toolkit message box, keeping each
 * value it replaces. DetachFromApplication and EndWebEngine each act at most once, guarded by a
 * flag, and the destructor calls both before it restores the layout unit.
 */
#include "app/ToolkitSetup.h"

#include <utility>

#include "toolkit/controls/SMessageBox.h"
#include "uikit/SCaptionEx.h"
#include "uikit/SComboBoxEx.h"
#include "uikit/SCtrlEditEx.h"
#include "uikit/SCtrlIConEx.h"
#include "uikit/SCtrlPart.h"
#include "uikit/SGifPlayer.h"
#include "uikit/SHeaderCtrlEx.h"
#include "uikit/SImageWndEx.h"
#include "uikit/SListBoxEx.h"
#include "uikit/SMCListViewEx.h"
#include "uikit/SMgrTooltip.h"
#include "uikit/SSkinGif.h"
#include "uikit/SStarsRating.h"
#include "uikit/STextLoadAnimateControl.h"
#include "uikit/SWkeWebkit.h"

using namespace SOUI;

IToolTip* ToolTipFactory::CreateToolTip(HWND host) {
  // WantsToolTip decides for each host; null leaves that host without a tooltip.
  if (!SMgrTooltip::WantsToolTip(host)) return nullptr;
  return new SMgrTooltip();
}

void ToolTipFactory::DestroyToolTip(IToolTip* tip) {
  // dynamic_cast gives null for any other IToolTip, so only tooltips of this class are deleted
  // here.
  if (auto* mine = dynamic_cast<SMgrTooltip*>(tip)) delete mine;
}

void RegisterProgramClasses(SApplication& app) {
  // Skins.
  app.RegisterSkinClass<uikit::SSkinGif>();   // "gif"
  app.RegisterSkinClass<uikit::SSkinApng>();  // "apng"
  // Windows.
  app.RegisterWindowClass<uikit::SGifPlayer>();  // "gifplayer"
  app.RegisterWindowClass<SCaptionEx>();         // "captionex"
  app.RegisterWindowClass<SCtrlPart>();          // "part"
  app.RegisterWindowClass<SCtrlEditEx>();        // "edit2"
  app.RegisterWindowClass<SCtrlIConEx>();        // "iconex"
  app.RegisterWindowClass<SStarsRating>();       // "starsrating"
  app.RegisterWindowClass<SListBoxEx>();         // "listboxEx"
  app.RegisterWindowClass<SComboBoxEx>();        // "comboboxEx"
  app.RegisterWindowClass<SHeaderCtrlEx>();      // "header2"
  app.RegisterWindowClass<SMCListViewEx>();      // "mclistviewex"
  app.RegisterWindowClass<SImageWndEx>();        // "imgex"
  app.RegisterWindowClass<uikit::SWkeWebkit>();  // "wkeWebkit"
  app.RegisterWindowClass<STextLoadAnimateControl>();  // "textloadanimate"
  // The icon font its glyphs come from, beside the program's fonts.
  RegisterIconFont();
}

ProgramToolkitSetup::ProgramToolkitSetup(SApplication& app, bool display)
    : app_(app), tooltips_(MakeRef<ToolTipFactory>()), messageBox_(display) {
  // Sizes are in dp from the first window on, so every host opens at its monitor's scale.
  previousUnit_ = SLayoutSize::GetDefUnit();
  SLayoutSize::SetDefUnit(LayoutUnit::dp);
  RegisterProgramClasses(app_);
  uikit::InitWkeEngine();
  app_.SetToolTipFactory(tooltips_);
  measurer_ = std::make_unique<SUiTextMeasurer>(app_.GetRenderFactory());
  // The measurer being replaced is kept so that DetachFromApplication can put it back.
  previousMeasurer_ = ui_text::SetTextMeasurer(measurer_.get());
  // The message box service is replaced only with a display, and only then restored.
  if (messageBox_) previousMessageBox_ = platform::SetMessageBoxService(std::make_shared<SMessageBoxService>());
}

ProgramToolkitSetup::~ProgramToolkitSetup() {
  DetachFromApplication();
  EndWebEngine();
  // The layout unit is restored last, after detaching and ending the engine.
  SLayoutSize::SetDefUnit(previousUnit_);
}

void ProgramToolkitSetup::DetachFromApplication() {
  // std::exchange clears the flag on the first call, so after an explicit call the destructor's
  // call does nothing.
  if (!std::exchange(attached_, false)) return;
  if (messageBox_) platform::SetMessageBoxService(previousMessageBox_);
  ui_text::SetTextMeasurer(previousMeasurer_);
  app_.SetToolTipFactory(nullptr);
}

void ProgramToolkitSetup::EndWebEngine() {
  // The same once-only guard applies: an explicit call before the destructor leaves the destructor
  // nothing to end.
  if (std::exchange(webEngine_, false)) uikit::UninitWkeEngine();
}
