#pragma once
// The PE preparation of the online renew download step: runs on a thread of its own while the
// step's task downloads the system image, and stages everything the PE side needs after the
// restart: a copy of the program folder (W\main) and of the product's configuration (W\config),
// network drivers for this PC (W\driver\Network), one GUID G named by both marker files
// (W\guid\G, P\guid\G) and the identifier, the WinPE image and boot.sdi copied into the PE folder
// P, and inside image 1 of that copy the identifier, KitewingAppPE.exe and the two wallpapers.
//
// The image is changed by 7-Zip when "7z.exe" lies in the program folder (the staged trees are
// added with two "7z.exe a" runs), else by DISM (image 1 mounted at the staging folder M, written
// into, unmounted with its changes). A failed mount stops before anything is written into M; a
// failure or cancel after the mount unmounts with /discard, so the image in P is left as copied.
//
// The only result is the PE-ready flag, set last, after the unmount and the progress figures.
// A failure shows its text through the error sink (code 12) unless the context is cancelled;
// exceptions leave the function (the task keeps them in the preparation's result).
#include <atomic>
#include <memory>
#include <string>

#include "RUV/SystemImageCatalog.h"
#include "Share/TaskScheduler.h"
#include "UI/OnlineRenewDownload.h"
#include "UI/ResourceFileInfo.h"

namespace online_renew {

struct PreparePeArgs {
  std::atomic<bool>* peReady = nullptr;
  std::wstring mainDir;  // W\main
  std::shared_ptr<task_scheduler::Context> context;
  std::wstring configDir;  // W\config
  std::wstring driverDir;  // W\driver
  SelectedSystemImageInfo image;
  std::wstring workspaceGuidDir;  // W\guid
  DownloadProgress* progress = nullptr;
  IDownloadErrorSink* errors = nullptr;
  std::wstring peGuidDir;  // P\guid
  std::wstring workspacePeDir;  // W\pe
  ResourceMap resources;
  std::wstring peFolder;  // P
};

// The PE key of this machine's resource set and the file names the PE folder receives.
std::string PeResourceKey();

void PreparePe(const PreparePeArgs& args);

}  // namespace online_renew
