/*
 * One process-wide atomic flag, false at start, with a plain getter and setter.
 */
#include "UI/DownloaderReady.h"

#include <atomic>

namespace main_window {
namespace {

std::atomic<bool> g_downloaderReady{false};

}  // namespace

bool IsDownloaderReady() { return g_downloaderReady.load(); }

void SetDownloaderReady(bool ready) { g_downloaderReady.store(ready); }

}  // namespace main_window
