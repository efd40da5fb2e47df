#!/usr/bin/env python3
"""What the window adds to a conversion: a 60-minute FLV through the real window (offscreen)
against the converter's probe and conversion runs started directly, alternating.

    bench/window.py [--runs 5] [--minutes 60]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
CONVERTER = os.path.join(BUILD, "bin", "Ozmira.dll")
TOOLS = os.path.join(BUILD, "tools")
ARGS = ["-y", "-vn", "-acodec", "libmp3lame", "-ab", "128000", "-ar", "48000", "-ac", "2"]


def direct(source, output):
    start = time.monotonic()
    for command in ([CONVERTER, "-i", source], [CONVERTER, "-i", source] + ARGS + [output]):
        subprocess.run(command, check=True, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                       stderr=subprocess.STDOUT)
    return time.monotonic() - start


def through_window(source, output):
    result = subprocess.run([os.path.join(BUILD, "bin", "window_bench"), source, output], check=True,
                            capture_output=True, text=True)
    return float(result.stdout.strip())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--minutes", type=int, default=60)
    options = parser.parse_args()
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "window_bench", "make_flv"],
                   check=True, stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="ozmira-window-bench-")
    try:
        source = os.path.join(work, "long.flv")
        subprocess.run([os.path.join(TOOLS, "make_flv"), source, str(options.minutes * 60),
                        "mp3", "video"], check=True)
        output = os.path.join(work, "out.mp3")
        window, plain = [], []
        for _ in range(options.runs):
            window.append(through_window(source, output))
            plain.append(direct(source, output))
        w, d = statistics.median(window), statistics.median(plain)
        print(f"{options.minutes}-minute FLV, median of {options.runs} alternating runs")
        print(f"window {w:.2f} s, converter runs started directly {d:.2f} s")
        print(f"overhead: ratio {w / d:.4f}, {w - d:+.2f} s; goal <= 1.02 x {d:.2f} + 0.2 = "
              f"{1.02 * d + 0.2:.2f} s: {'met' if w <= 1.02 * d + 0.2 else 'missed'}")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
