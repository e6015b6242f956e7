/*
 * Starts the loading splash and loads the program's global theme resources. Each ThemeValueLoader
 * owns one file provider, which it adds to the application on its first load and removes in its
 * destructor, so a provider stays registered for as long as its loader lives in a
 * ThemeValueLoaders slot.
 */
#include "app/SetupRoutines.h"

#include <string_view>
#include <utility>

#include "Share/AppTheme.h"
#include "Share/Log.h"
#include "platform/process/Process.h"
#include "uikit/ThemeStyle.h"

int LaunchLoadingSplash(CSetupLoadingChannel& channel, const std::wstring& resourceDir) {
  const int result = channel.LaunchSplash(resourceDir);
  // Any result other than kStarted, or a start without a process handle, returns at once and skips
  // both the greeting wait and the job.
  if (result != ProcessLauncher::kStarted || !channel.Launcher().GetProcessHandle()) return result;
  channel.WaitForGreeting(5000);
  channel.BindToJob();
  return result;
}

ThemeValueLoader::~ThemeValueLoader() {
  if (provider_) app_.RemoveResProvider(provider_);
}

bool ThemeValueLoader::Load(const std::filesystem::path& package, const std::wstring& resId, int providerType) {
  if (providerType != kPeResources) return false;
  if (!provider_) {
    provider_ = SOUI::MakeRef<SOUI::SResProviderFiles>();
    app_.AddResProvider(provider_, L"");
  }
  // Init runs on every load, so a loader that loads twice reads the package given to the second
  // call.
  provider_->Init(package);

  // Exactly two parts: "a:b:c" and "noname" are not references.
  const std::size_t colon = resId.find(L':');
  // Example: "UIDEFGLOBAL:global_skin" splits into the type "UIDEFGLOBAL" and the name
  // "global_skin".
  if (colon == std::wstring::npos || resId.find(L':', colon + 1) != std::wstring::npos) return false;
  const std::wstring type = resId.substr(0, colon), name = resId.substr(colon + 1);

  pugi::xml_document doc;
  if (!app_.LoadXmlDocument(doc, type, name)) return false;  // missing or damaged: logged there
  SOUI::SUiDefInfo* uiDef = app_.GetUiDef().GetUiDef();
  // Every kind reads the same document, and each takes its own root element; for example, a Skin
  // loader reads "skin".
  switch (kind_) {
    case ThemeValueKind::Style: uiDef->GetStylePool()->Init(doc.child("style")); break;
    case ThemeValueKind::ThemeStyle: SOUI::ApplyThemeStyle(doc.child("themeStyle"), GetAppTheme(), nullptr); break;
    case ThemeValueKind::Skin: uiDef->GetSkinPool()->LoadSkins(doc.child("skin")); break;
    case ThemeValueKind::Color: uiDef->Colors().Init(doc.child("color")); break;
    case ThemeValueKind::String: uiDef->Strings().Init(doc.child("string")); break;
  }
  return true;
}

void ThemeValueLoaders::Release() {
  for (auto& slot : slots_) slot.reset();
}

void LoadThemeValues(ThemeValueLoaders& loaders, SOUI::SApplication& app, const std::filesystem::path& package,
                     const std::wstring& /*themeName*/) {
  auto skin = std::make_shared<ThemeValueLoader>(app, ThemeValueKind::Skin);
  auto style = std::make_shared<ThemeValueLoader>(app, ThemeValueKind::Style);
  auto color = std::make_shared<ThemeValueLoader>(app, ThemeValueKind::Color);
  auto themeStyle = std::make_shared<ThemeValueLoader>(app, ThemeValueKind::ThemeStyle);
  // Loaders are stored before they load, so one whose load fails still keeps its slot and its
  // provider until Release.
  loaders[0] = skin;
  loaders[1] = style;
  loaders[4] = color;
  loaders[2] = themeStyle;
  skin->Load(package, L"UIDEFGLOBAL:global_skin");
  style->Load(package, L"UIDEFGLOBAL:global_style");
  color->Load(package, L"UIDEFGLOBAL:global_color");
  themeStyle->Load(package, L"UIDEFGLOBAL:global_theme_style");
}
