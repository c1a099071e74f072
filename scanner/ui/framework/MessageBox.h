// Message boxes of the program: the caption is always the program's title (string
// IDS_APP_TITLE, "Tavrix! Scanner").
#pragma once

#include <windows.h>

#include <string>

namespace Ui {

// MessageBoxW(owner, text, title, type); answers its result (0 when it failed).
int ShowMessage(HWND owner, const std::wstring& text, UINT type) noexcept;

} // namespace Ui
