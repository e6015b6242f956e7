#pragma once
// What the USB make task (UDiskRenewStartRenewHandler::MakeTask) takes and whom it tells:
// - UDiskMakeInputs: the chosen image and what the download step left (the local workspace C, the
//   USB workspace W, the PE partition root P, the resource map), copied when the task starts;
// - IUDiskMakePage: the make page's operations; the task calls the Show* and status calls only on
//   the UI thread (RunOnUiThread to UiWindow) and only while its context is not cancelled, the
//   percent setters and IsSelectedDevicePresent on its own thread;
// - UDiskPeStep: the inputs of the PE step (PrepareUDiskPe), which ends the task when it answers
//   false.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "RUV/SystemImageCatalog.h"
#include "Share/TaskScheduler.h"
#include "UI/MultiFileProgress.h"
#include "UI/ResourceFileInfo.h"
#include "platform/window/WindowTypes.h"

namespace command_interaction {
class CommandInteractor;
}

struct UDiskMakeInputs {
  SelectedSystemImageInfo image;
  std::wstring workspacePath;       // C: "X:\$$Sandpiper$$" on a local fixed NTFS drive
  std::wstring udiskWorkspacePath;  // W: "D:\$$Sandpiper$$" on the USB data partition
  std::wstring pePartitionRoot;     // P: "E:\" (the data partition's root without a PE partition)
  ResourceMap resources;
};

class IUDiskMakePage {
 public:
  virtual ~IUDiskMakePage() = default;
  // The window whose thread runs the page calls (the main window).
  virtual HWND UiWindow() const = 0;
  // State 3 with the reason.
  virtual void ShowError(const std::wstring& text) = 0;
  // State 1: the USB disk has gone.
  virtual void ShowDeviceMissing() = 0;
  // State 4.
  virtual void ShowFinished() = 0;
  // The status line of the panel shown.
  virtual void SetStatusText(const std::wstring& text) = 0;
  // Whether the USB disk chosen on the select page is still there (any thread).
  virtual bool IsSelectedDevicePresent() = 0;
  // The preparation and image-copy percents, 0-100 (any thread).
  virtual void SetPreparePercent(int percent) = 0;
  virtual void SetCopyPercent(int percent) = 0;
};

// The PE step's inputs.
struct UDiskPeStep {
  const UDiskMakeInputs* inputs = nullptr;
  std::shared_ptr<task_scheduler::Context> context;
  MultiFileProgress* progress = nullptr;  // at file 2 when the step starts
  command_interaction::CommandInteractor* interactor = nullptr;
  std::wstring taskGuid;
};
using PrepareUDiskPeFn = std::function<bool(const UDiskPeStep&)>;
