#pragma once
// The toolkit's scrolling and item controls: "panel", "scrollview", "listbox", "tileview",
// "header" (and the menu, which code builds from "SMENUEX" resources).

namespace SOUI {

// Registers them with the application's class factory (the application does it at start).
void RegisterItemControls();

}  // namespace SOUI
