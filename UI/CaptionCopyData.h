#pragma once
// The caption bar's copy-data receiver. Only a whole command record (536 bytes) from this
// process counts (Utility/CopyData.h): code 20000 runs the wide text at its value as script in
// the sign-in web dialog's page (kind 1), when the caption holds one; every other code, size or
// sender is ignored. The result is always 0.
#include <cstdint>

#include "platform/window/WindowTypes.h"

namespace SOUI {
class SDlgWke;
}

constexpr std::int32_t kCopyDataRunSignInScript = 20000;

// signInDialog: the caption's sign-in web dialog while it is shown, else null.
LRESULT ReceiveCaptionCopyData(WPARAM wParam, LPARAM copyData, SOUI::SDlgWke* signInDialog);
// The same with the sender's process id given (the first form asks the window system).
LRESULT ReceiveCaptionCopyData(WPARAM wParam, LPARAM copyData, DWORD senderProcessId, SOUI::SDlgWke* signInDialog);
