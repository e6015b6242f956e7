#pragma once
// A P2SP library that logs in but never starts a task, for the download tests whose image must
// come over HTTP: the library's attempts end at once and the plain download takes over.
#include <cstdint>

#include "net/XLDownloaderHelper.h"

namespace uitest {

inline XlDownloadFunctions NeverStartingP2sp() {
  XlDownloadFunctions f;
  f.init = [](const XlInitParams*) { return 0; };
  f.setUploadSwitch = [](std::int32_t) { return 0; };
  f.login = [](const char*, char*) { return 1; };
  f.createP2spTask = [](const XlP2spTaskParams*, std::int64_t*) { return 1; };
  f.setTaskToken = [](std::int64_t, const char*) { return 0; };
  f.startTask = [](std::int64_t) { return 1; };
  f.getTaskState = [](std::int64_t, XlTaskState*) { return 1; };
  f.stopTask = [](std::int64_t) { return 0; };
  f.getUnfinishedTasks = [](std::int64_t*, std::int32_t* count) {
    *count = 0;
    return 0;
  };
  f.uninit = [] { return 0; };
  return f;
}

}  // namespace uitest
