#pragma once
// The program's UI vocabulary, generated at build time from res/names.txt (res/namegen):
// - NamedIdTable: every control name the layouts use with its numeric id, ascending by name in
//   code-unit order. Row 0 is "_name_start" (65535), where generated ids begin; a control with
//   its own id in the layout keeps it ("btn_computer_diy" 10, "btn_notebook" 11,
//   "btn_brand_computer" 12); every other name has a distinct id from 65536 up.
// - ControlNames: one pointer per row, at that row's name, so each name's text exists once.
// - ResourceIds: the "TYPE:NAME" ids of the resources in 13 groups (UIDEF, LAYOUT, SMENUEX,
//   values, an empty group, PNG, an empty group, XML, UIDEFGLOBAL, LANGGLOBAL, LAYOUTGLOBAL,
//   PNGGLOBAL, PNGSYSTEM). Resource lookups match types and names without regard to case.
// The build stops when a layout names a control that the list lacks.
#include <cstdint>

#include "toolkit/SApplication.h"

constexpr int kNamedIdCount = 276;
constexpr int kNamedIdNameUnits = 52;  // at most 51 characters and the terminating zero
constexpr int kResourceGroupCount = 13;

struct NamedIdRow {
  wchar_t name[kNamedIdNameUnits];
  std::int32_t id;
};

struct ResourceIdGroup {
  const wchar_t* type;        // "" for an empty group
  const wchar_t* const* ids;  // "TYPE:NAME" each; null for an empty group
  int count;
};

extern const NamedIdRow NamedIdTable[kNamedIdCount];
extern const wchar_t* const ControlNames[kNamedIdCount];
extern const ResourceIdGroup ResourceIds[kResourceGroupCount];

// Hands NamedIdTable to the toolkit as the application's named-id table (sorted).
void RegisterNamedIds(SOUI::SApplication& app);
