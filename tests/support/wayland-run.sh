#!/bin/sh
# wayland-run.sh COMMAND...: runs COMMAND with Qt's Wayland plugin against a weston of its own,
# so that the window is tried under Wayland as under X11. Weston draws into an X display of
# its own (Xvfb), which gives its seat a keyboard, as a desktop's has: the compositor hands the
# keyboard to the window it activates. Fails at once when either cannot start or weston's
# socket does not come within 20 s.
set -eu
. "$(dirname "$0")/await.sh"
runtime=$(mktemp -d)
chmod 700 "$runtime"
socket=ozmira-wayland
export XDG_RUNTIME_DIR="$runtime"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$runtime/display" \
    >"$runtime/xvfb.log" 2>&1 &
xvfb=$!
weston=
trap 'kill $weston "$xvfb" 2>/dev/null; wait 2>/dev/null; rm -rf "$runtime"' EXIT
await Xvfb "$xvfb" "$runtime/xvfb.log" [ -s "$runtime/display" ]
DISPLAY=:$(cat "$runtime/display") weston --backend=x11-backend.so --socket="$socket" \
    --idle-time=0 >"$runtime/weston.log" 2>&1 &
weston=$!
await weston "$weston" "$runtime/weston.log" [ -S "$runtime/$socket" ]
env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$socket" "$@"
