/*
 * Shows a message box captioned with the title from the string table, and turns an exception into
 * 0.
 */
#include "MessageBox.h"

#include "Strings.h"

#include "resource.h"

namespace Ui {

int ShowMessage(HWND owner, const std::wstring& text, UINT type) noexcept {
    try {
        const std::wstring caption = LoadText(IDS_APP_TITLE);
        return ::MessageBoxW(owner, text.c_str(), caption.c_str(), type);
    } catch (...) {
        return 0;
    }
}

} // namespace Ui
