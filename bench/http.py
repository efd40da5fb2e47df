#!/usr/bin/env python3
"""A big download through the window's HTTP client (offscreen, the window's handlers attached)
against curl -o of the same URL from the same loopback server, alternating.

    bench/http.py [--runs 5] [--mib 1024]

Reports the median of the pair-by-pair ratios of transfer times (ours / curl's) with their
range, and our peak memory. Installs Debian's curl when it is missing.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile

from common import BUILD, build, ensure_curl
BENCH = os.path.join(BUILD, "bin", "http_bench")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mib", type=int, default=1024)
    options = parser.parse_args()
    ensure_curl()
    build("http_bench")
    size = options.mib << 20
    server = subprocess.Popen([BENCH, "serve", str(size)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    work = tempfile.mkdtemp(prefix="ozmira-http-bench-")
    try:
        url = f"http://127.0.0.1:{server.stdout.readline().strip()}/big"
        out = os.path.join(work, "out")
        ours, theirs, peaks = [], [], []
        for _ in range(options.runs):
            seconds, peak = subprocess.run([BENCH, "download", url, out], check=True,
                                           capture_output=True, text=True).stdout.split()
            assert os.path.getsize(out) == size
            ours.append(float(seconds))
            peaks.append(int(peak) / 1024)
            os.remove(out)
            result = subprocess.run(["curl", "-s", "-o", out, "-w", "%{time_total}", url],
                                    check=True, capture_output=True, text=True)
            assert os.path.getsize(out) == size
            theirs.append(float(result.stdout))
            os.remove(out)
        ratios = [o / t for o, t in zip(ours, theirs)]
        ratio = statistics.median(ratios)
        print(f"{options.mib} MiB from a loopback server, {options.runs} alternating pairs")
        print(f"ours {statistics.median(ours):.3f} s, curl {statistics.median(theirs):.3f} s "
              f"(medians)")
        print(f"wall ours/curl: median {ratio:.3f} (min {min(ratios):.3f}, max {max(ratios):.3f});"
              f" goal <= 1.05: {'met' if ratio <= 1.05 else 'missed'}")
        print(f"peak memory {max(peaks):.1f} MiB; goal < 80: "
              f"{'met' if max(peaks) < 80 else 'missed'}")
    finally:
        server.stdin.close()
        server.wait()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
