# Sourced by the display runners. await NAME PID LOG COMMAND...: waits until COMMAND succeeds;
# fails at once, showing NAME's log, when process PID has ended, or after 20 s.
await() {
    name=$1 pid=$2 log=$3
    shift 3
    tries=0
    until "$@"; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$tries" -ge 200 ]; then
            echo "$name did not start:"; cat "$log"; exit 1
        fi
        tries=$((tries + 1))
        sleep 0.1
    done
}
