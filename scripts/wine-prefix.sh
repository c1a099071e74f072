# Wine environment of a build tree. Source it, then call:
#   tavrix_wine_start BUILD_DIR [NAME]   prepare the prefix if needed, start a persistent wineserver
#   tavrix_wine_stop                     stop that wineserver
#
# NAME (default: wine) is the folder of the environment inside BUILD_DIR, so that one
# build tree can hold several prefixes (the tests' and the demo's).
# The prefix lives in BUILD_DIR/NAME/prefix (32-bit). Its drives:
#   A:  BUILD_DIR/NAME/drives/a (floppy, so removable)
#   C:  the prefix's own drive_c (fixed)
#   D:, E:  BUILD_DIR/NAME/drives/d and .../e (fixed)
#   F:  BUILD_DIR/NAME/drives/f (removable)
#   N:  BUILD_DIR/NAME/drives/n (network)
#   E: and F: carry the volume labels "Archive" and "Флешка" (Wine reads a folder
#   drive's label from the file .windows-label in its root when its services start).
#   Z:  the Linux root, typed as a network drive so nothing that walks or
#       quarantines "every fixed drive" ever touches the host.
# With TAVRIX_WINE_DESKTOP=1 (the tests, the window benchmark) the prefix's windows live
# on a desktop that Wine draws itself, as on Windows and without a window manager.
# The user folders under C:\users\<name> (Desktop, Documents, ...) that Wine makes links
# to the Linux home folder are empty folders of the prefix: a scan of C: never reaches
# the developer's own files.

tavrix_wine_binary() {
    if [ -x /usr/lib/wine/wine ]; then
        echo /usr/lib/wine/wine
    else
        command -v wine || command -v wine-stable
    fi
}

tavrix_wineserver_binary() {
    if [ -x /usr/lib/wine/wineserver ]; then
        echo /usr/lib/wine/wineserver
    else
        command -v wineserver || command -v wineserver-stable
    fi
}

tavrix_wine_env() {
    local build_dir env=${2:-wine}
    build_dir=$(cd "$1" && pwd)
    export WINEPREFIX="$build_dir/$env/prefix"
    export WINEARCH=win32
    export WINEDEBUG=-all
    # winemenubuilder would copy the prefix's Start menu entries into the host's menus.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export TAVRIX_DRIVES_DIR="$build_dir/$env/drives"
    WINE=$(tavrix_wine_binary)
    WINESERVER=$(tavrix_wineserver_binary)
    export WINE WINESERVER
}

# Replaces every link among the user folders of the prefix with an empty folder.
tavrix_wine_user_folders() {
    local folder
    for folder in "$WINEPREFIX"/drive_c/users/*/*; do
        if [ -L "$folder" ]; then
            rm -f "$folder"
            mkdir -p "$folder"
        fi
    done
}

# Stops the prefix's server (a persistent one included) and waits until it has gone, so
# that the next change of the registry starts a server that ends when it is done.
tavrix_wine_settle() {
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
}

tavrix_wine_start() {
    tavrix_wine_env "$1" "${2:-wine}"
    local drives="$TAVRIX_DRIVES_DIR"
    mkdir -p "$drives/a" "$drives/d" "$drives/e" "$drives/f" "$drives/n"
    if [ ! -f "$WINEPREFIX/.tavrix-ready" ]; then
        echo "wine: creating prefix $WINEPREFIX" >&2
        rm -rf "$WINEPREFIX"
        mkdir -p "$(dirname "$WINEPREFIX")"
        "$WINE" wineboot -i </dev/null >/dev/null 2>&1
        local key='HKLM\Software\Wine\Drives'
        "$WINE" reg add "$key" /v d: /d hd /f </dev/null >/dev/null 2>&1
        "$WINE" reg add "$key" /v e: /d hd /f </dev/null >/dev/null 2>&1
        "$WINE" reg add "$key" /v f: /d floppy /f </dev/null >/dev/null 2>&1
        "$WINE" reg add "$key" /v z: /d network /f </dev/null >/dev/null 2>&1
        "$WINESERVER" -w
        touch "$WINEPREFIX/.tavrix-ready"
    fi
    # The network drive came later than the others; prefixes made before it get it here.
    if [ ! -f "$WINEPREFIX/.tavrix-drive-n" ]; then
        tavrix_wine_settle
        "$WINE" reg add 'HKLM\Software\Wine\Drives' /v n: /d network /f </dev/null >/dev/null 2>&1
        tavrix_wine_settle
        touch "$WINEPREFIX/.tavrix-drive-n"
    fi
    # So did the floppy drive A:.
    if [ ! -f "$WINEPREFIX/.tavrix-drive-a" ]; then
        tavrix_wine_settle
        "$WINE" reg add 'HKLM\Software\Wine\Drives' /v a: /d floppy /f </dev/null >/dev/null 2>&1
        tavrix_wine_settle
        touch "$WINEPREFIX/.tavrix-drive-a"
    fi
    # The faces the windows ask for map to the metric-compatible free fonts.
    if [ ! -f "$WINEPREFIX/.tavrix-fonts" ]; then
        tavrix_wine_settle
        local fonts='HKCU\Software\Wine\Fonts\Replacements'
        "$WINE" reg add "$fonts" /v Arial /d "Liberation Sans" /f </dev/null >/dev/null 2>&1
        "$WINE" reg add "$fonts" /v "Times New Roman" /d "Liberation Serif" /f </dev/null >/dev/null 2>&1
        "$WINE" reg add "$fonts" /v "Courier New" /d "Liberation Mono" /f </dev/null >/dev/null 2>&1
        "$WINE" reg add "$fonts" /v Verdana /d "DejaVu Sans" /f </dev/null >/dev/null 2>&1
        "$WINESERVER" -w
        touch "$WINEPREFIX/.tavrix-fonts"
    fi
    local explorer='HKCU\Software\Wine\Explorer'
    if [ "${TAVRIX_WINE_DESKTOP:-0}" = 1 ] && [ ! -f "$WINEPREFIX/.tavrix-desktop" ]; then
        # A running persistent server would never end, and the wait below with it.
        tavrix_wine_settle
        "$WINE" reg add "$explorer" /v Desktop /d Default /f </dev/null >/dev/null 2>&1
        "$WINE" reg add "$explorer\\Desktops" /v Default /d 1600x1200 /f </dev/null >/dev/null 2>&1
        "$WINESERVER" -w
        touch "$WINEPREFIX/.tavrix-desktop"
    elif [ "${TAVRIX_WINE_DESKTOP:-0}" != 1 ] && [ -f "$WINEPREFIX/.tavrix-desktop" ]; then
        tavrix_wine_settle
        "$WINE" reg delete "$explorer" /v Desktop /f </dev/null >/dev/null 2>&1
        "$WINESERVER" -w
        rm -f "$WINEPREFIX/.tavrix-desktop"
    fi
    tavrix_wine_user_folders
    # Wine's own faces (Tahoma for "MS Shell Dlg", Marlett for the caption buttons) are
    # found only in the prefix's font folder.
    if [ -d /usr/share/wine/fonts ]; then
        cp -n /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    fi
    ln -sfn "$drives/a" "$WINEPREFIX/dosdevices/a:"
    ln -sfn "$drives/d" "$WINEPREFIX/dosdevices/d:"
    ln -sfn "$drives/e" "$WINEPREFIX/dosdevices/e:"
    ln -sfn "$drives/f" "$WINEPREFIX/dosdevices/f:"
    ln -sfn "$drives/n" "$WINEPREFIX/dosdevices/n:"
    printf '%s' 'Archive' >"$drives/e/.windows-label"
    printf '%s' 'Флешка' >"$drives/f/.windows-label"
    # A persistent server with no inherited descriptors: a wine process that keeps the
    # test runner's pipes open would make the runner wait forever.
    setsid "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true
    # Start the prefix's background services now, detached, rather than from a test.
    setsid "$WINE" wineboot </dev/null >/dev/null 2>&1 || true
}

tavrix_wine_stop() {
    if [ -n "${WINESERVER:-}" ] && [ -n "${WINEPREFIX:-}" ]; then
        "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
        "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
    fi
}
