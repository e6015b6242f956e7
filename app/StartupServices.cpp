/*
 * Reads the channel id from an INI file and installs the process-wide facts that the image choice
 * and request signing read later.
 */
#include "app/StartupServices.h"

#include "RUV/RUVUtil.h"
#include "RUV/SystemFacts.h"
#include "RUV/SystemImageCatalog.h"
#include "UI/PeWallpapers.h"
#include "Utility/CFileIni.h"
#include "app/CSrvProduct.h"
#include "app/RUVWinFirstStart.h"
#include "net/RequestSign.h"

std::wstring ReadChannelId(const std::wstring& configIniPath) {
  CFileIni ini;
  ini.SetFile(configIniPath);
  ini.SetSection(L"App");
  // Without the file or the key, this gives "663350001".
  return L"663350" + ini.GetString(L"sid", L"001");
}

void InstallStartupServices() {
  SystemImageCatalog::SetMachineOsFacts(SystemFacts::MakeMachineOsFacts());
  online_renew::RegisterPeWallpapers();
  SetSignFactSources([] { return RUVWin::GetChannelId(); }, [] { return RUVUtil::GetMachineCode(); });
}
