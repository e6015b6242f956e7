#pragma once
// Routines start-up runs while it builds the application:
// - LaunchLoadingSplash: starts the loading splash, waits for its greeting and ties it to this
//   program with the kill-on-close job (the channel of Share/CSetupLoadingChannel.h does each step).
// - ThemeValueLoaders / LoadThemeValues: the global skins, styles, colours and theme styles of
//   the program's resource package, each kind through a loader with its own resource provider,
//   which stays in the application until ThemeValueLoaders::Release.
// The theme names are Share/AppTheme.h's SetThemeNames; the tooltip factory is app/ToolkitSetup.h's.
// UI thread only.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Share/CSetupLoadingChannel.h"
#include "toolkit/SApplication.h"
#include "toolkit/res/SResProvider.h"

// Starts "QdSetupLoading.exe" (window shown) with "--pipename", "\\.\pipe\Sandpiper", "--pid",
// this process's id, "--resoure_dir", `resourceDir`. When it started, waits up to 5000 ms (in
// 100 ms steps on the process clock) for exactly the five bytes "hello" (a silent splash is
// ended), then puts it in the job "SandpiperLoading", even when it has already ended. Returns
// the launcher's result (0: started); a splash that did not start gets no wait and no job.
int LaunchLoadingSplash(CSetupLoadingChannel& channel, const std::wstring& resourceDir);

enum class ThemeValueKind : std::int32_t { Style = 0, ThemeStyle = 1, Skin = 2, Color = 3, String = 4 };

class ThemeValueLoader {
 public:
  ThemeValueLoader(SOUI::SApplication& app, ThemeValueKind kind) : app_(app), kind_(kind) {}
  // Takes its provider out of the application.
  ~ThemeValueLoader();
  ThemeValueLoader(const ThemeValueLoader&) = delete;
  ThemeValueLoader& operator=(const ThemeValueLoader&) = delete;

  // The one kind of provider a loader makes: the module's own resource package.
  static constexpr int kPeResources = 0;

  // Loads "TYPE:NAME" from the resource package `package` (the program's own: "uires" beside
  // the executable) into the pool of its kind. The first load makes the loader's provider and
  // adds it to the application (without a UI definition). False, with nothing loaded, when the
  // provider type is not kPeResources, the reference is not exactly TYPE:NAME or the resource is
  // missing or not XML.
  bool Load(const std::filesystem::path& package, const std::wstring& resId, int providerType = kPeResources);

  ThemeValueKind Kind() const { return kind_; }
  SOUI::IResProvider* GetProvider() const { return provider_; }

 private:
  SOUI::SApplication& app_;
  ThemeValueKind kind_;
  SOUI::SAutoRefPtr<SOUI::SResProviderFiles> provider_;
};

// The start-up's loaders, kept until shutdown: slot 0 skin, 1 style, 2 theme style, 4 colour;
// slot 3 stays empty.
class ThemeValueLoaders {
 public:
  static constexpr std::size_t kSlots = 5;
  std::shared_ptr<ThemeValueLoader>& operator[](std::size_t slot) { return slots_.at(slot); }
  const std::shared_ptr<ThemeValueLoader>& operator[](std::size_t slot) const { return slots_.at(slot); }
  // Empties every slot, which ends the loaders.
  void Release();

 private:
  std::array<std::shared_ptr<ThemeValueLoader>, kSlots> slots_;
};

// Loads skin "UIDEFGLOBAL:global_skin", style "UIDEFGLOBAL:global_style", colour
// "UIDEFGLOBAL:global_color" and theme style "UIDEFGLOBAL:global_theme_style", in that order,
// from `package`; a load that fails is skipped. `themeName` is not used by the loading (the theme
// style follows GetAppTheme).
void LoadThemeValues(ThemeValueLoaders& loaders, SOUI::SApplication& app, const std::filesystem::path& package,
                     const std::wstring& themeName);
