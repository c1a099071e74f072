// Owners of the window-side handles: menus, image lists and the drop handle of
// WM_DROPFILES, in the style of the handle owners in Handles.h (platform).
#pragma once

#include "Handles.h"

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

namespace Tavrix {

namespace detail {

inline void destroy_menu(HMENU menu) noexcept {
    ::DestroyMenu(menu);
}
inline void destroy_image_list(HIMAGELIST list) noexcept {
    ::ImageList_Destroy(list);
}
inline void drag_finish(HDROP drop) noexcept {
    ::DragFinish(drop);
}

} // namespace detail

// A menu from LoadMenuW or CreatePopupMenu (not one attached to a window).
using unique_hmenu = unique_any<detail::null_traits<HMENU, detail::destroy_menu>>;
using unique_himagelist = unique_any<detail::null_traits<HIMAGELIST, detail::destroy_image_list>>;
// The HDROP of WM_DROPFILES; DragFinish releases it.
using unique_hdrop = unique_any<detail::null_traits<HDROP, detail::drag_finish>>;

} // namespace Tavrix
