#!/usr/bin/env python3
"""A big download through the window's HTTP client (offscreen, the window's handlers attached)
against curl -o of the same URL from the same loopback server, alternating; then the same
download broken at 25 %, 50 % and 75 % against an unbroken one plus the pauses between tries.

    bench/http.py [--runs 5] [--mib 1024]

Reports the median of the pair-by-pair ratios of transfer times (ours / curl's, broken /
unbroken plus pauses) with their range, our peak memory, and whether the resumed file's SHA-256
is the served file's. Installs Debian's curl when it is missing.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import tempfile

from common import BUILD, build, ensure_curl
BENCH = os.path.join(BUILD, "bin", "http_bench")
# The client's pauses before its second, third and fourth try.
PAUSES = 1 + 2 + 4


def served_sha256(size):
    """The SHA-256 of the loopback server's pattern: 1 MiB blocks of a, b, c, ... z, a, ..."""
    block = bytes(ord("a") + i % 26 for i in range(1 << 20))
    digest = hashlib.sha256()
    for start in range(0, size, len(block)):
        digest.update(block[:min(len(block), size - start)])
    return digest.hexdigest()


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for chunk in iter(lambda: file.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


def download(url, out):
    seconds, peak = subprocess.run([BENCH, "download", url, out], check=True,
                                   capture_output=True, text=True).stdout.split()
    return float(seconds), int(peak) / 1024


def broken_downloads(options, size, work):
    """Broken at 25, 50 and 75 % and resumed, against unbroken, alternating."""
    servers = [subprocess.Popen([BENCH, mode, str(size)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
               for mode in ("serve", "serve-broken")]
    try:
        whole, broken = (f"http://127.0.0.1:{server.stdout.readline().strip()}/big"
                         for server in servers)
        out = os.path.join(work, "out")
        expected = served_sha256(size)
        ratios, same = [], True
        for _ in range(options.runs):
            unbroken, _ = download(whole, out)
            os.remove(out)
            resumed, _ = download(broken, out)
            same = same and os.path.getsize(out) == size and file_sha256(out) == expected
            os.remove(out)
            ratios.append(resumed / (unbroken + PAUSES))
        ratio = statistics.median(ratios)
        print(f"broken at 25, 50 and 75 %: broken/(unbroken + {PAUSES} s of pauses): median "
              f"{ratio:.3f} (min {min(ratios):.3f}, max {max(ratios):.3f}); goal <= 1.05: "
              f"{'met' if ratio <= 1.05 else 'missed'}")
        print(f"resumed file's SHA-256 the served file's: {'yes' if same else 'NO'}")
    finally:
        for server in servers:
            server.stdin.close()
            server.wait()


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
            seconds, peak = download(url, out)
            assert os.path.getsize(out) == size
            ours.append(seconds)
            peaks.append(peak)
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
        server.stdin.close()
        server.wait()
        broken_downloads(options, size, work)
    finally:
        if server.poll() is None:
            server.stdin.close()
            server.wait()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
