# Sourced by the scripts: a Wine prefix and display for the Windows tests.
#
#   wine_env_start BUILD_DIR   prefix in BUILD_DIR/wine-prefix, COM5..COM8,
#                              COM11, COM12 and COM17..COM32 mapped to
#                              BUILD_DIR/wine-links/com<n> (COM17..COM32
#                              not listed: tests and bench/win32/station
#                              make them appear),
#                              Xvfb, a warm wineserver; exports WINEPREFIX,
#                              WINEDEBUG, DISPLAY, ZIVIVE_WINE
#   wine_env_stop              stops the wineserver and Xvfb
#
# Wine reads the COM port map from HKLM\Software\Wine\Ports when the
# wineserver starts and rewrites dosdevices\comN from it, so the map is
# written first and the wineserver restarted after. The ports Windows lists
# are the values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, which Wine writes
# once, at that start, for every mapped port: the plugged-in ports
# COM17..COM32 are taken out of it there, and a test adds a port's value to
# plug it in and deletes it to pull it out.

wine_env_find() {
    local w
    for w in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
        if [ -n "$w" ] && [ -x "$w" ]; then
            echo "$w"
            return 0
        fi
    done
    return 1
}

wine_env_start() {
    local build=$1
    ZIVIVE_WINE=$(wine_env_find) || { echo "wine64 not found"; return 1; }
    local dir
    dir=$(dirname "$ZIVIVE_WINE")
    ZIVIVE_WINESERVER=$dir/wineserver
    [ -x "$ZIVIVE_WINESERVER" ] || ZIVIVE_WINESERVER=$(command -v wineserver)
    export ZIVIVE_WINE ZIVIVE_WINESERVER
    export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir -p "$build/wine-links"

    # A display for the window tests.
    if [ -z "${ZIVIVE_XVFB_PID:-}" ]; then
        local n
        for n in $(seq 90 120); do
            [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
        done
        Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >"$build/xvfb.log" 2>&1 &
        ZIVIVE_XVFB_PID=$!
        export ZIVIVE_XVFB_PID DISPLAY=":$n"
        local i
        for i in $(seq 50); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            sleep 0.1
        done
    fi

    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$ZIVIVE_WINE" wineboot --init </dev/null >"$build/wine-boot.log" 2>&1 || true
    fi
    # Debian's Wine does not find its own fonts unless they are in the prefix.
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    local c
    for c in 5 6 7 8 11 12 $(seq 17 32); do
        "$ZIVIVE_WINE" reg add 'HKLM\Software\Wine\Ports' /v "COM$c" /d "$build/wine-links/com$c" /f \
            </dev/null >/dev/null 2>&1
    done
    "$ZIVIVE_WINESERVER" -k >/dev/null 2>&1 || true
    "$ZIVIVE_WINESERVER" -w >/dev/null 2>&1 || true
    # The wineserver is noisy when a line hangs up: its output goes to a log.
    "$ZIVIVE_WINESERVER" -p >"$build/wineserver.log" 2>&1
    "$ZIVIVE_WINE" wineboot </dev/null >>"$build/wine-boot.log" 2>&1 || true
    for c in $(seq 17 32); do
        "$ZIVIVE_WINE" reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\Serial$((c - 1))" /f \
            </dev/null >/dev/null 2>&1 || true
    done
}

wine_env_stop() {
    if [ -n "${ZIVIVE_WINESERVER:-}" ]; then
        "$ZIVIVE_WINESERVER" -k >/dev/null 2>&1 || true
    fi
    if [ -n "${ZIVIVE_XVFB_PID:-}" ]; then
        kill "$ZIVIVE_XVFB_PID" 2>/dev/null || true
        wait "$ZIVIVE_XVFB_PID" 2>/dev/null || true
        unset ZIVIVE_XVFB_PID
    fi
}
