#pragma once
// The main window's downloader-ready flag: false until the main window has initialised the P2SP
// download library (its first timer sets it); the image-list tasks of the select pages wait on it
// before they use the library. Read and written atomically from any thread; one per process, as
// there is one main window.
namespace main_window {

bool IsDownloaderReady();
void SetDownloaderReady(bool ready);

}  // namespace main_window
