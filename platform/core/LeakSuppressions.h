#pragma once
// Fontconfig, pango, glib, cairo and the font libraries under them keep process-wide caches on
// purpose; a sanitizer build would report them as leaks at exit. Each program that draws text
// (the program, the toolkit tests, the web engine's tests, the drawing benchmarks) answers the
// leak checker's hook with this one list:
//   extern "C" const char* __lsan_default_suppressions() { return platform::kFontLibraryLeaks; }

namespace platform {

inline constexpr const char kFontLibraryLeaks[] =
    "leak:libfontconfig\nleak:libpango\nleak:libglib\nleak:libgobject\nleak:libcairo\nleak:libpixman\n"
    "leak:libharfbuzz\nleak:libfreetype\n";

}  // namespace platform
