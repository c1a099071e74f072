// RAII owners for Win32 handles, and guards for the pairs of calls that are no handle.
//
// unique_any<Traits> owns one handle value and closes it with Traits::close when it
// goes out of scope. Traits::invalid() is the "no handle" value: nullptr for most
// handles, INVALID_HANDLE_VALUE for the ones CreateFileW and FindFirstFileW return.
#pragma once

#include <windows.h>

#include <utility>

namespace Tavrix {

template <typename Traits>
class unique_any {
public:
    using pointer = typename Traits::type;

    unique_any() noexcept = default;
    explicit unique_any(pointer value) noexcept : value_(value) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& other) noexcept : value_(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~unique_any() { reset(); }

    pointer get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Traits::invalid(); }

    // Gives up ownership without closing.
    pointer release() noexcept { return std::exchange(value_, Traits::invalid()); }

    void reset(pointer value = Traits::invalid()) noexcept {
        pointer old = std::exchange(value_, value);
        if (old != Traits::invalid()) {
            Traits::close(old);
        }
    }

    // Address for APIs that return a handle through an out parameter; closes the old one.
    pointer* put() noexcept {
        reset();
        return &value_;
    }

private:
    pointer value_ = Traits::invalid();
};

namespace detail {

template <typename T, auto Close>
struct null_traits {
    using type = T;
    static constexpr T invalid() noexcept { return nullptr; }
    static void close(T value) noexcept { Close(value); }
};

struct invalid_handle_traits {
    using type = HANDLE;
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE value) noexcept { ::CloseHandle(value); }
};

struct find_traits {
    using type = HANDLE;
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE value) noexcept { ::FindClose(value); }
};

inline void close_handle(HANDLE h) noexcept { ::CloseHandle(h); }
inline void free_library(HMODULE h) noexcept { ::FreeLibrary(h); }
inline void delete_object(HGDIOBJ h) noexcept { ::DeleteObject(h); }
inline void destroy_icon(HICON h) noexcept { ::DestroyIcon(h); }
inline void delete_dc(HDC h) noexcept { ::DeleteDC(h); }

} // namespace detail

// A handle CreateFileW returned (INVALID_HANDLE_VALUE when empty).
using unique_hfile = unique_any<detail::invalid_handle_traits>;
// A kernel handle that is null when empty: threads, events, mutexes, processes.
using unique_handle = unique_any<detail::null_traits<HANDLE, detail::close_handle>>;
// A FindFirstFileW search.
using unique_hfind = unique_any<detail::find_traits>;
// A module from LoadLibraryW.
using unique_hmodule = unique_any<detail::null_traits<HMODULE, detail::free_library>>;
using unique_hfont = unique_any<detail::null_traits<HFONT, detail::delete_object>>;
using unique_hbitmap = unique_any<detail::null_traits<HBITMAP, detail::delete_object>>;
using unique_hbrush = unique_any<detail::null_traits<HBRUSH, detail::delete_object>>;
using unique_hpen = unique_any<detail::null_traits<HPEN, detail::delete_object>>;
using unique_hicon = unique_any<detail::null_traits<HICON, detail::destroy_icon>>;
using unique_hdc = unique_any<detail::null_traits<HDC, detail::delete_dc>>;

// Runs `undo` when the scope ends, however it ends: the second half of a pair of calls
// that owns no handle. `release` keeps it from running.
template <typename Undo>
class scope_exit {
public:
    explicit scope_exit(Undo undo) noexcept : undo_(std::move(undo)) {}
    scope_exit(const scope_exit&) = delete;
    scope_exit& operator=(const scope_exit&) = delete;
    ~scope_exit() {
        if (armed_) {
            undo_();
        }
    }
    void release() noexcept { armed_ = false; }

private:
    Undo undo_;
    bool armed_ = true;
};

// Turns a window's redrawing off (WM_SETREDRAW) until the end of the scope, then on again
// and invalidates the window, so that many changes cost one repaint:
//     auto redraw = Tavrix::suspend_redraw(list);
inline auto suspend_redraw(HWND window) noexcept {
    ::SendMessageW(window, WM_SETREDRAW, FALSE, 0);
    return scope_exit([window]() noexcept {
        ::SendMessageW(window, WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(window, nullptr, TRUE);
    });
}

// Selects a GDI object into a device context and selects the previous one back.
class select_object_guard {
public:
    select_object_guard(HDC dc, HGDIOBJ object) noexcept
        : dc_(dc), previous_(::SelectObject(dc, object)) {}
    select_object_guard(const select_object_guard&) = delete;
    select_object_guard& operator=(const select_object_guard&) = delete;
    ~select_object_guard() {
        if (previous_ != nullptr && previous_ != HGDI_ERROR) {
            ::SelectObject(dc_, previous_);
        }
    }

private:
    HDC dc_;
    HGDIOBJ previous_;
};

// BeginPaint on construction, EndPaint on destruction.
class paint_guard {
public:
    explicit paint_guard(HWND window) noexcept : window_(window) {
        dc_ = ::BeginPaint(window_, &ps_);
    }
    paint_guard(const paint_guard&) = delete;
    paint_guard& operator=(const paint_guard&) = delete;
    ~paint_guard() { ::EndPaint(window_, &ps_); }

    HDC dc() const noexcept { return dc_; }
    const PAINTSTRUCT& paint() const noexcept { return ps_; }

private:
    HWND window_;
    PAINTSTRUCT ps_{};
    HDC dc_ = nullptr;
};

} // namespace Tavrix
