#pragma once
// The download pages' display, one for both workflows: the online download step and the USB
// download step use the same control names below their page window:
//   "text_dst_system"                                        the system and image names
//   "textanimate_download_system", "textanimate_download_file" running animations
//   "icon_success_download_system", "icon_success_download_file" finish icons
//   "pg_download_system", "pg_download_file"                 bars, 0..100
//   "text_download_system_percent", "text_download_file_percent",
//   "text_download_system_count", "text_download_file_count" figures
// Visibility goes through the attribute "visible" ("0"/"1"); texts are window text. UI thread only.
#include <string>

#include "UI/OnlineRenewDownload.h"
#include "toolkit/window/SWindow.h"

namespace download_page {

// A new start: the system text, animations and icons hidden, both bars 0..100 at 0, figures "0".
void Reset(SOUI::SWindow* page, const std::wstring& systemText);

// One tick of the display timer over the four progress values. The image row shows its percent
// I as 99 at most until the image is counted done (images done 1): the step stores 100 only as
// it ends, and a row reading 100 with its icon beside "0/1" would say done while the step still
// waits (for its preparation, its boot entry, or a question about stopping). Resource files
// complete (R 100): the file animation gives way to its icon and the image row follows I (100:
// icon, else animation); still running: the file animation shows and the image row stays as it
// is. Then bars and figures take the values (the counts read as they stand now). True when R and
// the shown I are both 100: the caller kills its timer (the figures of this tick are shown).
bool Tick(SOUI::SWindow* page, const online_renew::DownloadProgress& progress);

}  // namespace download_page
