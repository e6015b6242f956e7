#pragma once
// The program's process-wide values, made by static initialisation before main runs. Values that
// a unit below the program owns stay there, named here once:
//   theme names            Share/AppTheme.h (GetAppTheme, GetAppThemeStyle; "default" at load)
//   product registry key   ProductRegistryKey (RUV/CBLLRegedit.h)
//   code page by encoding  string_twins::CodePageByEncoding() (Utility/StringTwins.h)
//   P2SP login token       XlLoginToken, read by XLDownloaderHelper::GetCachedLoginToken() (empty at load)
//   P2SP app version       XlAppVersion (net/XLDownloaderHelper.h, "1.2.3")
//   WMI answer caches      OsCaptionCache, BaseBoardManufacturerCache, OsArchitectureCache
//                          (RUV/SystemFacts.cpp)
//   processor features     CpuFeatureSet::Instance() (Share/CCPUID.h)
//   product path service   ProductPathService() (app/CSrvProduct.h)
// The ones the program itself owns follow.
#include <map>
#include <string>

#include "Share/CSingleExe.h"
#include "platform/core/WinTypes.h"

// The account page path the web dialog opens under the account module's application-host base
// URL.
extern const std::wstring RegisterPagePath;

struct WebDialogSize {
  int width = 0;
  int height = 0;
};
// Web-dialog kind -> size in pixels before DPI scaling.
const std::map<int, WebDialogSize>& WebDialogSizeTable();
// The entry of a kind; 400 x 400 for a kind not in the table.
WebDialogSize WebDialogSizeOf(int kind);

// The single-instance guard: no names yet, activate on, find time-out 120000 ms. Start-up names
// and asks it; it closes its mutex when the program ends.
CSingleExe& SingleInstanceGuard();

// The GDI+ session started before main and shut down at exit (its token; 0 when the start
// failed).
ULONG_PTR GdiplusSessionToken();
