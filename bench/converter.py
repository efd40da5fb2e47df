#!/usr/bin/env python3
"""Our converter against the reference transcoder and LAME's own time, on a 60-minute FLV.

    bench/converter.py [--runs 5] [--minutes 60]

Installs Debian's ffmpeg and lame when missing (the benchmark's own needs), builds the
project, makes the FLV with the tests' fixture maker, then alternates the three jobs and
prints median wall time, user CPU and peak memory with the ratios. Ends with a sampling
profile of our converter (perf, cpu-clock): the share of CPU outside LAME, by library.
(callgrind cannot run it: a library that libavcodec loads executes RDTSCP at start-up.)
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
CONVERTER = os.path.join(BUILD, "bin", "Ozmira.dll")
MAKE_FLV = os.path.join(BUILD, "tools", "make_flv")
ARGS = ["-y", "-vn", "-acodec", "libmp3lame", "-ab", "128000", "-ar", "48000", "-ac", "2"]


def ensure_tools():
    missing = [p for p, tool in (("ffmpeg", "ffmpeg"), ("lame", "lame"), ("linux-perf", "perf"))
               if shutil.which(tool) is None]
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "-q"] + missing, check=True)
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "ozmira_converter", "make_flv"],
                   check=True, stdout=subprocess.DEVNULL)


def measure(command):
    """Wall seconds, user CPU seconds and peak resident KiB of one run."""
    start = time.monotonic()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return wall, usage.ru_utime, usage.ru_maxrss


def cpu_by_library(work, source):
    data = os.path.join(work, "perf.data")
    subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "2000", "-o", data, "--",
                    CONVERTER, "-i", source] + ARGS + [os.path.join(work, "profile.mp3")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    report = subprocess.run(["perf", "report", "-i", data, "--sort", "dso", "--stdio"],
                            check=True, capture_output=True, text=True).stdout
    shares = {}
    for line in report.splitlines():
        match = re.match(r"\s*([\d.]+)%\s+(\S+)", line)
        if match:
            shares[match.group(2)] = float(match.group(1))
    return shares


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--minutes", type=int, default=60)
    options = parser.parse_args()
    ensure_tools()
    work = tempfile.mkdtemp(prefix="ozmira-bench-")
    try:
        source = os.path.join(work, "long.flv")
        subprocess.run([MAKE_FLV, source, str(options.minutes * 60), "mp3", "video"], check=True)
        wav = os.path.join(work, "long.wav")
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source, "-vn",
                        "-ar", "48000", "-ac", "2", "-f", "wav", wav], check=True)
        jobs = {
            "ours": [CONVERTER, "-i", source] + ARGS + [os.path.join(work, "ours.mp3")],
            "ffmpeg": ["ffmpeg", "-i", source] + ARGS + [os.path.join(work, "ffmpeg.mp3")],
            "lame": ["lame", "--quiet", "-b", "128", wav, os.path.join(work, "lame.mp3")],
        }
        results = {name: [] for name in jobs}
        for _ in range(options.runs):
            for name, command in jobs.items():
                results[name].append(measure(command))
        medians = {name: [statistics.median(r[i] for r in runs) for i in range(3)]
                   for name, runs in results.items()}
        print(f"{options.minutes}-minute FLV, median of {options.runs} alternating runs")
        print(f"{'':8} {'wall s':>8} {'user s':>8} {'peak MiB':>9}")
        for name, (wall, user, peak) in medians.items():
            print(f"{name:8} {wall:8.2f} {user:8.2f} {peak / 1024:9.1f}")
        ours, ref, lame = medians["ours"], medians["ffmpeg"], medians["lame"]
        print(f"ours / ffmpeg: wall {ours[0] / ref[0]:.3f}  user {ours[1] / ref[1]:.3f}  "
              f"peak {ours[2] / ref[2]:.3f}")
        print(f"ours / lame:   wall {ours[0] / lame[0]:.3f}  user {ours[1] / lame[1]:.3f}")
        shares = cpu_by_library(work, source)
        lame_part = sum(v for k, v in shares.items() if "libmp3lame" in k)
        print(f"CPU outside LAME (perf samples, one run): {100 - lame_part:.1f} %; by library: "
              + ", ".join(f"{k} {v:.1f} %" for k, v in sorted(shares.items(), key=lambda x: -x[1])[:6]))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
