#pragma once
// The PE preparation's arguments on a machine with the workspace W on D: and the PE folder P on
// C: (W = D:\$$Sandpiper$$, P = C:\$$SandpiperPE$$), pe.wim and boot.sdi as the resource set's PE
// and boot files, and a 64-bit Windows 11 image (index 6, build 22631, "专业版 23H2", an ESD).
// Shared by the preparation's tests and its benchmark.
#include <atomic>
#include <memory>

#include "UI/OnlineRenewPreparePe.h"

namespace online_renew_test {

inline online_renew::PreparePeArgs WorkspaceOnDPreparePeArgs(std::atomic<bool>* peReady,
                                                             std::shared_ptr<task_scheduler::Context> context,
                                                             online_renew::DownloadProgress* progress,
                                                             online_renew::IDownloadErrorSink* errors) {
  online_renew::PreparePeArgs args;
  args.peReady = peReady;
  args.mainDir = L"D:\\$$Sandpiper$$\\main";
  args.context = std::move(context);
  args.configDir = L"D:\\$$Sandpiper$$\\config";
  args.driverDir = L"D:\\$$Sandpiper$$\\driver";
  args.image.system_val = "win11";
  args.image.image.mirror_name = "专业版 23H2";
  args.image.image.mirror_index = 6;
  args.image.image.arch = "amdx64";
  args.image.image.mirror_suffix = "esd";
  args.image.image.mirror_md5 = "0123456789abcdef0123456789abcdef";
  args.image.image.mirror_version = 22631;
  args.workspaceGuidDir = L"D:\\$$Sandpiper$$\\guid";
  args.progress = progress;
  args.errors = errors;
  args.peGuidDir = L"C:\\$$SandpiperPE$$\\guid";
  args.workspacePeDir = L"D:\\$$Sandpiper$$\\pe";
  ResourceFileInfo pe;
  pe.file_name = "pe.wim";
  ResourceFileInfo boot;
  boot.file_name = "boot.sdi";
  args.resources[online_renew::PeResourceKey()] = pe;
  args.resources["boot"] = boot;
  args.peFolder = L"C:\\$$SandpiperPE$$";
  return args;
}

}  // namespace online_renew_test
