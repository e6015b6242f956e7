#pragma once
// What the program adds to the toolkit when it starts:
// - RegisterProgramClasses: the program's own window and skin classes under their XML names.
//   It is the one place where they are registered; a new class adds one line there.
// - ToolTipFactory: gives every host window an SMgrTooltip (none for the tooltip popup itself).
// - the toolkit's text measurer behind the core utilities' measuring helpers (MeasureWindowText).
// - with a display, the toolkit's message box behind platform::MessageBoxW.
// - "dp" as the default layout unit (so hosts scale to their monitor when they open) and the web
//   engine, started here and shut down at the end.
// ProgramToolkitSetup installs all of it on an application and takes it away again: at shutdown
// the program takes its additions off the application before deleting it, ends the web engine,
// then the set-up (with the tooltip factory); the destructor does whatever was not done.
#include <memory>

#include "Share/UiText.h"
#include "platform/core/MessageBox.h"
#include "toolkit/SApplication.h"
#include "toolkit/core/SObjRef.h"
#include "toolkit/render/STextMeasurer.h"
#include "toolkit/res/SLayoutSize.h"

class ToolTipFactory : public SOUI::TObjRefImpl<SOUI::IToolTipFactory> {
 public:
  // Null for the tooltip popup's window (and for windows made while a popup is made).
  SOUI::IToolTip* CreateToolTip(HWND host) override;
  // Deletes tooltips it made (SMgrTooltip); leaves anything else alone.
  void DestroyToolTip(SOUI::IToolTip* tip) override;
};

// Registers the program's classes with the application's class factory.
void RegisterProgramClasses(SOUI::SApplication& app);

class ProgramToolkitSetup {
 public:
  // `display`: windows are shown on a real display (message boxes can be answered).
  ProgramToolkitSetup(SOUI::SApplication& app, bool display);
  ~ProgramToolkitSetup();
  ProgramToolkitSetup(const ProgramToolkitSetup&) = delete;
  ProgramToolkitSetup& operator=(const ProgramToolkitSetup&) = delete;

  ToolTipFactory* GetToolTipFactory() const { return tooltips_; }
  // Takes the message boxes, the text measurer and the tooltip factory off the application.
  void DetachFromApplication();
  // Shuts the web engine down.
  void EndWebEngine();

 private:
  SOUI::SApplication& app_;
  SOUI::SAutoRefPtr<ToolTipFactory> tooltips_;
  std::unique_ptr<SOUI::SUiTextMeasurer> measurer_;
  ui_text::ITextMeasurer* previousMeasurer_ = nullptr;
  bool messageBox_ = false;
  bool attached_ = true;
  bool webEngine_ = true;
  SOUI::LayoutUnit previousUnit_ = SOUI::LayoutUnit::px;
  std::shared_ptr<platform::IMessageBoxService> previousMessageBox_;
};
