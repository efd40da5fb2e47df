#!/bin/bash
# bench/first-run.sh BEFORE AFTER [ROUNDS]: a newcomer's first `scripts/dev run` on a bare
# Debian 12 root (debootstrap minbase), for the tree at commit BEFORE and at commit AFTER, run
# in turn ROUNDS times (3 unless told), each in a fresh copy of the root and without a display,
# so that it installs, builds and stops at the display's message. Prints each run's seconds and
# packages, then the median of the round-by-round ratios AFTER/BEFORE with their range. Needs
# root (debootstrap, chroot) and Debian's package archive; installs debootstrap when missing.
set -euo pipefail
before=${1:?usage: bench/first-run.sh BEFORE AFTER [ROUNDS]}
after=${2:?usage: bench/first-run.sh BEFORE AFTER [ROUNDS]}
rounds=${3:-3}
tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "bench/first-run.sh runs as root (chroot)" >&2; exit 2; }
command -v debootstrap >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap >/dev/null
work=$(mktemp -d)
root=
trap 'for m in dev/pts dev proc; do umount "$root/$m" 2>/dev/null || true; done; rm -rf "$work"' EXIT
echo "Making a bare root..."
debootstrap --variant=minbase bookworm "$work/bare" http://deb.debian.org/debian >/dev/null

# first_run COMMIT: prints "SECONDS PACKAGES" of one first run of the tree at COMMIT.
first_run() {
    root="$work/root"
    rm -rf "$root"
    cp -a "$work/bare" "$root"
    mkdir -p "$root/root/ozmira"
    git -C "$tree" archive "$1" | tar -x -C "$root/root/ozmira"
    mount -t proc proc "$root/proc"
    mount --bind /dev "$root/dev"
    mount -t devpts devpts "$root/dev/pts"
    local start end
    start=$(date +%s.%N)
    # Without a display `run` ends with exit code 1 once the program is built.
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        bash -c 'cd /root/ozmira && scripts/dev run' >"$work/run.log" 2>&1 || true
    end=$(date +%s.%N)
    [ -x "$root/root/ozmira/build/bin/ozmira" ] ||
        { echo "the run built no program:" >&2; tail -20 "$work/run.log" >&2; exit 1; }
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f ", e - s }'
    chroot "$root" dpkg-query -W -f='${Status}\n' | grep -c 'install ok installed'
    for m in dev/pts dev proc; do umount "$root/$m"; done
}

ratios=()
for round in $(seq "$rounds"); do
    # Every other round the other way round, as the machine's speed drifts.
    if [ $((round % 2)) -eq 1 ]; then
        read -r b bp <<<"$(first_run "$before")"
        read -r a ap <<<"$(first_run "$after")"
    else
        read -r a ap <<<"$(first_run "$after")"
        read -r b bp <<<"$(first_run "$before")"
    fi
    echo "round $round: before $b s ($bp packages), after $a s ($ap packages)"
    ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.3f", a / b }')")
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '
    { r[NR] = $1 }
    END { m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
          printf "after/before: median %.2f [%.2f-%.2f]\n", m, r[1], r[NR] }'
