#pragma once
// The clipboard: text that one window copies and another pastes. It is the program's own (one
// per process, shared by every thread); nothing is exchanged with other programs or with the
// display. An empty text is a real clipboard content, distinct from "nothing copied".
#include <optional>
#include <string>

namespace platform {

// Replaces the clipboard's content with the text.
void SetClipboardText(const std::wstring& text);
// The text on the clipboard, or nullopt when nothing was copied since the last EmptyClipboard.
std::optional<std::wstring> GetClipboardText();
void EmptyClipboard();

}  // namespace platform
