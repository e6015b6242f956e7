#pragma once
// The web engine's entry points, resolved once from "node.dll" into process-wide pointers.
//
// LoadWkeApi loads the module (normal search order of platform/module) and, when it exports
// wkeInitializeEx, initialises the engine with the given settings and resolves every further
// entry point by name. Each missing name is logged, and one message box "wke api not found"
// lists them all. Nothing is ever called through a missing pointer: Ready() is false then, and
// web views are not created.
#include "platform/module/Wke.h"

namespace uikit::wke {

struct Api {
#define UIKIT_WKE_FIELD(name, result, params) result(*name) params = nullptr;
  WKE_ENTRY_POINTS(UIKIT_WKE_FIELD)
#undef UIKIT_WKE_FIELD
};

// The process-wide pointers (all null before LoadWkeApi).
const Api& Get();
// Every entry point is there.
bool Ready();

// 0 when "node.dll" cannot be loaded, else 1 (even when names are missing; see Ready).
int LoadWkeApi(const wkeSettings* settings = nullptr);
// Forgets the pointers (tests; the module stays loaded).
void ResetForTest();

}  // namespace uikit::wke
