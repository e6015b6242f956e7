#pragma once
// The services start-up installs in units below the program for the rest of the run: the facts
// the best-image choice reads of the running Windows, and the facts every signed request to the
// maker's API carries. The program calls InstallStartupServices once, before any request.
#include <string>

// "663350" followed by "sid" of [App] in the INI file, or by "001" when the key or the file is
// missing.
std::wstring ReadChannelId(const std::wstring& configIniPath);

// Installs SystemImageCatalog's machine OS facts (SystemFacts::MakeMachineOsFacts) and the
// request-signing fact sources: the channel id from config.ini (RUVWin::GetChannelId) (read at each signature, so a
// changed "sid" counts from the next request) and RUVUtil::GetMachineCode.
void InstallStartupServices();
