# Virtual X display for the windows of a Wine prefix. Source it, then call:
#   tavrix_display_start     start Xvfb on a free display, export DISPLAY
#   tavrix_display_stop      stop that Xvfb
#
# Several test runs share the machine, so the display number is never fixed: Xvfb
# picks a free one and writes it to a pipe (-displayfd). The screen is large enough for
# the biggest window of the program with room to spare.

TAVRIX_XVFB_PID=""
TAVRIX_XVFB_DIR=""

tavrix_display_start() {
    if ! command -v Xvfb >/dev/null 2>&1; then
        echo "display: Xvfb is missing (scripts/bootstrap installs it)" >&2
        return 1
    fi
    TAVRIX_XVFB_DIR=$(mktemp -d "${TMPDIR:-/tmp}/tavrix-xvfb.XXXXXX")
    local number_file="$TAVRIX_XVFB_DIR/display"
    : >"$number_file"
    # setsid: no Wine or test process may hold this script's terminal or pipes.
    setsid Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset \
        3>"$number_file" </dev/null >"$TAVRIX_XVFB_DIR/log" 2>&1 &
    TAVRIX_XVFB_PID=$!
    local waited=0
    while [ ! -s "$number_file" ] || ! grep -q '^[0-9][0-9]*$' "$number_file"; do
        if ! kill -0 "$TAVRIX_XVFB_PID" 2>/dev/null; then
            echo "display: Xvfb did not start:" >&2
            cat "$TAVRIX_XVFB_DIR/log" >&2
            return 1
        fi
        if [ "$waited" -ge 200 ]; then
            echo "display: Xvfb gave no display number within 20 s" >&2
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    DISPLAY=":$(head -n1 "$number_file")"
    export DISPLAY
}

tavrix_display_stop() {
    if [ -n "$TAVRIX_XVFB_PID" ]; then
        kill "$TAVRIX_XVFB_PID" 2>/dev/null || true
        wait "$TAVRIX_XVFB_PID" 2>/dev/null || true
        TAVRIX_XVFB_PID=""
    fi
    if [ -n "$TAVRIX_XVFB_DIR" ]; then
        rm -rf "$TAVRIX_XVFB_DIR"
        TAVRIX_XVFB_DIR=""
    fi
}
