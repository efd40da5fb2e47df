#!/usr/bin/env python3
"""A page job of a long FLV from a loopback video site through the window (offscreen),
against curl -o of the same video followed by the converter's probe and conversion runs,
alternating.

    bench/pagejob.py [--runs 5] [--minutes 60]

Reports the median of the pair-by-pair ratios (window / curl + converter) with their range,
and the goal: at most 1.03 x the reference plus 0.3 s. Installs Debian's curl when missing.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

from common import BUILD, build, ensure_curl
BENCH = os.path.join(BUILD, "bin", "http_bench")
WINDOW = os.path.join(BUILD, "bin", "window_bench")
CONVERTER = os.path.join(BUILD, "bin", "Ozmira.dll")
ARGS = ["-y", "-vn", "-acodec", "libmp3lame", "-ab", "128000", "-ar", "48000", "-ac", "2"]


def reference(port, video, output):
    start = time.monotonic()
    subprocess.run(["curl", "-s", "-o", video,
                    f"http://127.0.0.1:{port}/get_video?video_id=benchvideo01&t=x"], check=True)
    for command in ([CONVERTER, "-i", video], [CONVERTER, "-i", video] + ARGS + [output]):
        subprocess.run(command, check=True, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                       stderr=subprocess.STDOUT)
    elapsed = time.monotonic() - start
    os.remove(video)
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--minutes", type=int, default=60)
    options = parser.parse_args()
    ensure_curl()
    build("http_bench", "window_bench", "make_flv")
    work = tempfile.mkdtemp(prefix="ozmira-page-bench-")
    server = None
    try:
        source = os.path.join(work, "long.flv")
        subprocess.run([os.path.join(BUILD, "tools", "make_flv"), source,
                        str(options.minutes * 60), "mp3", "video"], check=True)
        server = subprocess.Popen([BENCH, "site", source], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        port = server.stdout.readline().strip()
        output = os.path.join(work, "out.mp3")
        ours, theirs = [], []
        for _ in range(options.runs):
            ours.append(float(subprocess.run(
                [WINDOW, "http://video.example/watch?v=benchvideo01", output, port],
                check=True, capture_output=True, text=True).stdout))
            theirs.append(reference(port, os.path.join(work, "video.flv"), output))
        ratios = [o / t for o, t in zip(ours, theirs)]
        ratio = statistics.median(ratios)
        reference_median = statistics.median(theirs)
        print(f"{options.minutes}-minute FLV ({os.path.getsize(source) >> 20} MiB), "
              f"{options.runs} alternating pairs")
        print(f"window {statistics.median(ours):.2f} s, curl + converter runs "
              f"{reference_median:.2f} s (medians)")
        print(f"ratio: median {ratio:.4f} (min {min(ratios):.4f}, max {max(ratios):.4f})")
        # The goal, pair by pair: how far each window run stays under 1.03 x its reference + 0.3.
        margins = [1.03 * t + 0.3 - o for o, t in zip(ours, theirs)]
        margin = statistics.median(margins)
        print(f"margin under 1.03 x reference + 0.3 s: median {margin:+.2f} s (min "
              f"{min(margins):+.2f}, max {max(margins):+.2f}); goal: {'met' if margin >= 0 else 'missed'}")
    finally:
        if server:
            server.stdin.close()
            server.wait()
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
