#pragma once
// The program's font "Setup", which the layouts name as their face: the program resource
// "RESDATA" 200, registered for this process only while the program runs.
#include "platform/core/WinTypes.h"

inline constexpr int kProgramFontResourceId = 200;

// Puts the font built into the program into the program's resource table. Defined in the
// program itself (its bytes are linked into the executable only); main calls it first thing.
void RegisterProgramFontResource();

// Looks up RESDATA 200 in the program's module and registers its bytes for this process
// (AddFontMemResourceEx). The handle, or null when the resource is missing, does not load or is
// not a font (logged). The resource is freed either way.
HANDLE AddProgramFont();
// Removes a font AddProgramFont added; nothing for null.
void RemoveProgramFont(HANDLE font);
