#pragma once
// The cairo + pango back end of the rendering interfaces.
#include "toolkit/render/IRender.h"

namespace SOUI {

// Makes the one render factory of this back end.
SAutoRefPtr<IRenderFactory> CreateCairoRenderFactory();

}  // namespace SOUI
