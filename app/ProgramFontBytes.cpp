// The bytes of the font "Setup", linked into the program from the build's font file (see
// app/CMakeLists.txt), made the program resource RESDATA 200.
#include <string>

#include "app/ProgramFont.h"
#include "platform/fs/Resource.h"

extern "C" const char _binary_setup_ttf_start[];
extern "C" const char _binary_setup_ttf_end[];

void RegisterProgramFontResource() {
  platform::resource::RegisterResource(L"RESDATA", L"#" + std::to_wstring(kProgramFontResourceId),
                                       std::string(_binary_setup_ttf_start, _binary_setup_ttf_end));
}
