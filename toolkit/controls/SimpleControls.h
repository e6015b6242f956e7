#pragma once
// Registers the simple built-in controls with the application's class factory: "link",
// "imgbtn", "icon", "check", "edit", "progress", "animateimg", "tabctrl" and "page".
namespace SOUI {
void RegisterSimpleControls();
}
