#!/usr/bin/env python3
"""Our converter, on every core and with one encoder, against the reference transcoder, on a
60-minute FLV of a demanding programme (tones, noise bursts, attacks, silence, sweeps).

    bench/converter.py [--runs 5] [--minutes 60] [--profile] [--reference CONVERTER]

Installs Debian's ffmpeg when missing (the benchmark's own need), builds the project, makes
the FLV with the tests' fixture maker, then runs the three jobs in turn, `runs` rounds, and
prints for each ratio the median of the round-by-round ratios with their range (this
machine's speed drifts, so only jobs run side by side compare). With --profile it ends with
a sampling profile of one run with one encoder (perf, cpu-clock): the share of CPU outside
LAME, by library. (callgrind cannot run it: a library that libavcodec loads executes RDTSCP
at start-up.) With --reference, a converter built from an earlier commit (one without the
confinement, say) runs in each round too, and the default is compared with it.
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


def ensure_tools(profile):
    wanted = (("ffmpeg", "ffmpeg"),) + ((("linux-perf", "perf"),) if profile else ())
    missing = [package for package, tool in wanted if shutil.which(tool) is None]
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "-q"] + missing, check=True)
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "ozmira_converter", "make_flv"],
                   check=True, stdout=subprocess.DEVNULL)


def measure(command):
    """Wall seconds, CPU seconds (user and system) and peak resident KiB of one run."""
    start = time.monotonic()
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def cpu_by_library(work, source):
    data = os.path.join(work, "perf.data")
    subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "2000", "-o", data, "--",
                    CONVERTER, "-threads", "1", "-i", source] + ARGS + [os.path.join(work, "profile.mp3")],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    report = subprocess.run(["perf", "report", "-i", data, "--sort", "dso", "--stdio"],
                            check=True, capture_output=True, text=True).stdout
    shares = {}
    for line in report.splitlines():
        match = re.match(r"\s*([\d.]+)%\s+(\S+)", line)
        if match:
            shares[match.group(2)] = float(match.group(1))
    return shares


def ratio_row(label, ratios, goal):
    median = statistics.median(ratios)
    verdict = "" if goal is None else ("  (goal <= %.2f: %s)" % (goal, "met" if median <= goal
                                                                  else "MISSED"))
    print(f"{label:34} {median:6.3f}  [{min(ratios):.3f} - {max(ratios):.3f}]{verdict}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--minutes", type=int, default=60)
    parser.add_argument("--profile", action="store_true")
    parser.add_argument("--reference", help="another build's Ozmira.dll, run as the default is")
    options = parser.parse_args()
    ensure_tools(options.profile)
    work = tempfile.mkdtemp(prefix="ozmira-bench-")
    try:
        source = os.path.join(work, "long.flv")
        subprocess.run([MAKE_FLV, source, str(options.minutes * 60), "mp3", "video",
                        "programme"], check=True)
        jobs = {
            "default": [CONVERTER, "-i", source] + ARGS + [os.path.join(work, "default.mp3")],
            "one": [CONVERTER, "-threads", "1", "-i", source] + ARGS
                   + [os.path.join(work, "one.mp3")],
            "ffmpeg": ["ffmpeg", "-nostdin", "-i", source] + ARGS
                      + [os.path.join(work, "ffmpeg.mp3")],
        }
        if options.reference:
            jobs["reference"] = [options.reference, "-i", source] + ARGS + [
                os.path.join(work, "reference.mp3")]
        rounds = []
        for _ in range(options.runs):
            rounds.append({name: measure(command) for name, command in jobs.items()})
        print(f"{options.minutes}-minute FLV, {options.runs} rounds of the three jobs in turn, "
              f"{os.cpu_count()} cores")
        print(f"{'':8} {'wall s':>8} {'CPU s':>8} {'peak MiB':>9}   (medians)")
        for name in jobs:
            wall, cpu, peak = (statistics.median(r[name][i] for r in rounds) for i in range(3))
            print(f"{name:8} {wall:8.2f} {cpu:8.2f} {peak / 1024:9.1f}")
        print("median of the round-by-round ratios [range]:")
        ratio = lambda a, b, i: [r[a][i] / r[b][i] for r in rounds]
        ratio_row("wall, default / ffmpeg", ratio("default", "ffmpeg", 0), 0.60)
        ratio_row("wall, default / -threads 1", ratio("default", "one", 0), 0.60)
        ratio_row("CPU, default / -threads 1", ratio("default", "one", 1), 1.10)
        ratio_row("CPU, -threads 1 / ffmpeg", ratio("one", "ffmpeg", 1), 1.05)
        ratio_row("peak memory, default / ffmpeg", ratio("default", "ffmpeg", 2), 1.00)
        ratio_row("peak memory, -threads 1 / ffmpeg", ratio("one", "ffmpeg", 2), None)
        if options.reference:
            ratio_row("wall, default / reference", ratio("default", "reference", 0), None)
            ratio_row("CPU, default / reference", ratio("default", "reference", 1), None)
        if options.profile:
            shares = cpu_by_library(work, source)
            lame_part = sum(v for k, v in shares.items() if "libmp3lame" in k)
            print(f"CPU outside LAME (perf samples, one run): {100 - lame_part:.1f} %; by "
                  "library: " + ", ".join(f"{k} {v:.1f} %" for k, v in
                                         sorted(shares.items(), key=lambda x: -x[1])[:6]))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
