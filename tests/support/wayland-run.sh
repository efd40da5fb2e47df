#!/bin/sh
# wayland-run.sh COMMAND...: runs COMMAND with Qt's Wayland plugin against a headless weston of
# its own, so that the window is tried under Wayland as under X11. Fails at once when weston
# cannot start or its socket does not come within 20 s.
set -eu
. "$(dirname "$0")/await.sh"
runtime=$(mktemp -d)
chmod 700 "$runtime"
socket=ozmira-wayland
export XDG_RUNTIME_DIR="$runtime"
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 \
    >"$runtime/weston.log" 2>&1 &
weston=$!
trap 'kill "$weston" 2>/dev/null; wait "$weston" 2>/dev/null; rm -rf "$runtime"' EXIT
await weston "$weston" "$runtime/weston.log" [ -S "$runtime/$socket" ]
env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$socket" "$@"
