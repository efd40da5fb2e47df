#!/bin/sh
# x11-run.sh COMMAND...: runs COMMAND with Qt's X11 plugin on an X display of its own (Xvfb)
# under a window manager (openbox) that gives a new window the keyboard, as desktops do, so
# that a window which takes the keyboard from another program shows. Fails at once when
# either cannot start within 20 s.
set -eu
. "$(dirname "$0")/await.sh"
runtime=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$runtime/display" \
    >"$runtime/xvfb.log" 2>&1 &
xvfb=$!
manager=
trap 'kill $manager "$xvfb" 2>/dev/null; wait 2>/dev/null; rm -rf "$runtime"' EXIT
await Xvfb "$xvfb" "$runtime/xvfb.log" [ -s "$runtime/display" ]
DISPLAY=:$(cat "$runtime/display")
export DISPLAY
# openbox's own settings, whatever the user's say.
XDG_CONFIG_HOME="$runtime" openbox >"$runtime/openbox.log" 2>&1 &
manager=$!
managing() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
await openbox "$manager" "$runtime/openbox.log" managing
env -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$@"
