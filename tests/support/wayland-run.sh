#!/bin/sh
# wayland-run.sh COMMAND...: runs COMMAND with Qt's Wayland plugin against a headless weston of
# its own, so that the window is tried under Wayland as under X11. Fails at once when weston
# cannot start or its socket does not come within 20 s.
set -eu
runtime=$(mktemp -d)
chmod 700 "$runtime"
socket=ozmira-wayland
export XDG_RUNTIME_DIR="$runtime"
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 \
    >"$runtime/weston.log" 2>&1 &
weston=$!
trap 'kill "$weston" 2>/dev/null; wait "$weston" 2>/dev/null; rm -rf "$runtime"' EXIT
tries=0
until [ -S "$runtime/$socket" ]; do
    if ! kill -0 "$weston" 2>/dev/null || [ "$tries" -ge 200 ]; then
        echo "weston did not start:"; cat "$runtime/weston.log"; exit 1
    fi
    tries=$((tries + 1))
    sleep 0.1
done
env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$socket" "$@"
