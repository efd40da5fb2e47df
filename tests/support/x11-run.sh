#!/bin/sh
# x11-run.sh COMMAND...: runs COMMAND with Qt's X11 plugin on an X display of its own (Xvfb)
# under a window manager (openbox) that gives a new window the keyboard, as desktops do, so
# that a window which takes the keyboard from another program shows. Fails at once when
# either cannot start within 20 s.
set -eu
runtime=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$runtime/display" \
    >"$runtime/xvfb.log" 2>&1 &
xvfb=$!
manager=
trap 'kill $manager "$xvfb" 2>/dev/null; wait 2>/dev/null; rm -rf "$runtime"' EXIT
tries=0
until [ -s "$runtime/display" ]; do
    if ! kill -0 "$xvfb" 2>/dev/null || [ "$tries" -ge 200 ]; then
        echo "Xvfb did not start:"; cat "$runtime/xvfb.log"; exit 1
    fi
    tries=$((tries + 1))
    sleep 0.1
done
DISPLAY=:$(cat "$runtime/display")
export DISPLAY
# openbox's own settings, whatever the user's say.
XDG_CONFIG_HOME="$runtime" openbox >"$runtime/openbox.log" 2>&1 &
manager=$!
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    if ! kill -0 "$manager" 2>/dev/null || [ "$tries" -ge 200 ]; then
        echo "openbox did not start:"; cat "$runtime/openbox.log"; exit 1
    fi
    tries=$((tries + 1))
    sleep 0.1
done
env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$@"
