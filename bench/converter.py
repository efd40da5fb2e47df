#!/usr/bin/env python3
"""Our converter, on every core and with one encoder, against the reference transcoder, on a
60-minute FLV of real recorded music, as a video site serves it (AAC at 44.1 kHz).

    bench/converter.py [--runs 5] [--minutes 60] [--synthetic] [--source FLV] [--cpus 0,1]
                       [--profile] [--reference CONVERTER] [--cores 1,2,4,8]

Installs Debian's ffmpeg and hyperrogue-music (about 20 minutes of Ogg Vorbis, played in a loop
to the length asked for) when missing, the benchmark's own needs, builds the project, makes the
FLV with ffmpeg (with --synthetic: the tests' demanding programme of tones, noise bursts,
attacks, silence and sweeps, made by their fixture maker), then runs the jobs in turn, `runs`
rounds: the default, -threads 1, the reference transcoder, and the default and -threads 1 on one
core, every other round in the opposite order. Every job runs on the cores `cpus` lists only
(taskset; 0 and 1 unless told: the goals are set for two cores), the one-core jobs on the first
of them, so that a bigger machine measures the same thing; --source takes an FLV made before
instead. It prints for each ratio the median of the round-by-round ratios with their range (this
machine's speed drifts, so only jobs run side by side compare). With --profile it ends with a
sampling profile of one run with one encoder (perf, cpu-clock): the share of CPU outside LAME,
by library. (callgrind cannot run it: a library that libavcodec loads executes RDTSCP at
start-up.) With --reference, a converter built from an earlier commit (one without the
confinement, say) runs in each round too, and the default is compared with it.

With --cores, it measures instead how the default scales: in each round, -threads 1 on each
core alone (each core's own speed), then the default on the first N cores (taskset) for each
count N listed, and the reference transcoder on all of them; then the uneven case, all the
cores with the last two shared with a busy loop each (at the converter's nice level), their
-threads 1 speed measured under the loop first; and as a control, as many -threads 1 jobs as
cores at once, one on each, against each core's own run: the cost of all cores being busy,
which no scheduling of one job's encoders can take away. It prints for each N and the uneven
case the wall beside its ideal (one over the summed speeds of the cores used, each core's own
-threads 1), the CPU against -threads 1's (the mean over the cores used of each one's own run:
this machine's cores differ in speed, and one job's threads run on all of them), the peak memory
against the reference transcoder's, whether the bytes are -threads 1's, and perf stat's
task-clock, page faults, context switches and migrations of each run; ratios are medians of the
round-by-round ratios with their range. With --reference, that converter runs beside the default
at every count and in the uneven case, the two in turn (the other first every other round), and
the default's wall is compared with it pair by pair.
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
MUSIC = "/usr/share/hyperrogue/music"


def ensure_tools(perf, music):
    wanted = (("ffmpeg", "ffmpeg"),) + ((("linux-perf", "perf"),) if perf else ())
    missing = [package for package, tool in wanted if shutil.which(tool) is None]
    if music and not os.path.isdir(MUSIC):
        missing.append("hyperrogue-music")
    if missing:
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        subprocess.run(sudo + ["apt-get", "install", "-y", "-q"] + missing, check=True)
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "ozmira_converter", "make_flv"],
                   check=True, stdout=subprocess.DEVNULL)


def make_music_flv(work, path, minutes):
    """The readable tracks, over and over to the length asked for, as AAC at 44.1 kHz beside a
    small video stream. (ffmpeg's -stream_loop does not loop its concat demuxer.)"""
    tracks, seconds = [], 0.0
    for name in sorted(os.listdir(MUSIC)):
        track = os.path.join(MUSIC, name)
        probe = subprocess.run(["ffprobe", "-v", "quiet", "-show_entries", "format=duration",
                                "-of", "csv=p=0", track], capture_output=True, text=True)
        if name.endswith(".ogg") and probe.returncode == 0 and probe.stdout.strip():
            tracks.append(track)
            seconds += float(probe.stdout)
    listing = os.path.join(work, "tracks.txt")
    with open(listing, "w") as out:
        for _ in range(int(minutes * 60 // seconds) + 1):
            out.writelines(f"file '{track}'\n" for track in tracks)
    subprocess.run(["ffmpeg", "-nostdin", "-v", "quiet", "-y", "-f", "concat",
                    "-safe", "0", "-i", listing, "-f", "lavfi", "-i",
                    "color=c=gray:s=320x240:r=10", "-t", str(minutes * 60), "-map", "0:a",
                    "-map", "1:v", "-c:a", "aac", "-b:a", "128k", "-ar", "44100", "-ac", "2",
                    "-c:v", "flv1", "-b:v", "100k", path], check=True)


def measure(command, report=None):
    """Wall seconds, CPU seconds (user and system) and peak resident KiB of one run; the run's
    report goes to the file `report` when given."""
    start = time.monotonic()
    env, fds = None, ()
    if report:
        fd = os.open(report, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
        env, fds = dict(os.environ, OZMIRA_REPORT_FD=str(fd)), (fd,)
    child = started(command, env=env, pass_fds=fds)
    for fd in fds:
        os.close(fd)
    return reaped(child, start)


def started(command, **options):
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, **options)


def reaped(child, start, waited=None):
    """The child's wall seconds since `start`, CPU seconds and peak resident KiB, once it ends
    (or as `waited`, os.wait4's answer for it, says); the benchmark stops where it failed."""
    _, status, usage = waited or os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit(f"failed: {' '.join(child.args)}")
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


def spread(ratios):
    return f"{statistics.median(ratios):6.3f} [{min(ratios):.3f}-{max(ratios):.3f}]"


def busy_loops(cpus):
    """A process spinning on each core listed, at the converter's nice level."""
    return [subprocess.Popen(["taskset", "-c", str(cpu), sys.executable, "-c", "while True: pass"])
            for cpu in cpus]


COUNTERS = ("task-clock", "page-faults", "context-switches", "cpu-migrations")


def counted(command, work):
    """measure() of the command under perf stat: wall, CPU, peak KiB and the counters."""
    out = os.path.join(work, "counters.csv")
    wall, cpu, peak = measure(["perf", "stat", "-x", ",", "-o", out, "-e", ",".join(COUNTERS),
                               "--"] + command)
    counters = {}
    with open(out) as lines:
        for line in lines:
            fields = line.strip().split(",")
            if len(fields) > 2 and fields[2] in COUNTERS:
                counters[fields[2]] = float(fields[0])
    return wall, cpu, peak, counters


def all_at_once(commands):
    """measure() of several commands started together: each one's wall, CPU and peak."""
    start = time.monotonic()
    children = {child.pid: child for child in map(started, commands)}
    # Each as it ends, so that one's wall does not wait for a slower one's.
    ended = {}
    while len(ended) < len(children):
        waited = os.wait4(-1, 0)
        ended[waited[0]] = reaped(children[waited[0]], start, waited)
    return [ended[pid] for pid in children]


def ideal_wall(speeds, cpus):
    """The cores' summed speed, each core's own -threads 1 run: one over it."""
    return 1 / sum(1 / speeds[cpu] for cpu in cpus)


def scaling_round(options, source, out, work, counts, converters, turn):
    """Each core's own -threads 1 speed, then the default and the reference on the first N
    cores for each N, the two in turn (the other first every other round); ffmpeg last."""
    job = lambda cpus, converter, threads, name: (["taskset", "-c", cpus, converter]
                                                  + (["-threads", str(threads)] if threads
                                                     else []) + ["-i", source] + ARGS + [out(name)])
    top = max(counts)
    measured = {"speed": {cpu: counted(job(str(cpu), CONVERTER, 1, "one"), work)
                          for cpu in range(top)}}
    measured["one"] = measured["speed"][0]
    # The machine's own share: as many -threads 1 jobs at once as cores, one on each. What
    # each costs over its core's run alone is what every core's work costs when all are busy.
    measured["together"] = dict(zip(range(top), all_at_once(
        [job(str(cpu), CONVERTER, 1, f"together{cpu}") for cpu in range(top)])))
    for n in counts:
        for name, converter in list(converters.items())[::-1 if turn % 2 else 1]:
            measured[(name, n)] = counted(job(f"0-{n - 1}", converter, 0, name), work)
            measured[(name, n, "same")] = subprocess.run(
                ["cmp", "-s", out(name), out("one")]).returncode == 0
    measured["ffmpeg"] = measure(["taskset", "-c", f"0-{top - 1}", "ffmpeg", "-nostdin", "-i",
                                  source] + ARGS + [out("ffmpeg")])
    # Two of the cores shared with a busy loop each: their speed for the converter drops.
    shared = [top - 2, top - 1] if top > 2 else [top - 1]
    loops = busy_loops(shared)
    try:
        measured["uneven speed"] = {cpu: counted(job(str(cpu), CONVERTER, 1, "one"), work)
                                    for cpu in shared}
        for name, converter in list(converters.items())[::-1 if turn % 2 else 1]:
            measured[(name, "uneven")] = counted(job(f"0-{top - 1}", converter, 0, name), work)
            measured[(name, "uneven", "same")] = subprocess.run(
                ["cmp", "-s", out(name), out("one")]).returncode == 0
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
    return measured


def print_scaling_row(rounds, label, key, cpus, name, speeds):
    """One row: the job's figures beside their ideals, medians of the round-by-round ratios."""
    median = lambda values: statistics.median(list(values))
    ideals = [ideal_wall(speeds(r), cpus) for r in rounds]
    # Each core's own -threads 1 CPU, averaged over the cores the job ran on.
    own_cpu = [statistics.mean(r["speed"][cpu][1] for cpu in cpus) for r in rounds]
    counters = " ".join(f"{median(r[key][3].get(c, 0) for r in rounds):>10.0f}"
                        for c in COUNTERS[1:])
    reference = ""
    if ("reference",) + key[1:] in rounds[0] and name != "reference":
        other = ("reference",) + key[1:]
        reference = spread([r[key][0] / r[other][0] for r in rounds])
    print(f"{label:>6} {name:9} {median(r[key][0] for r in rounds):7.2f} {median(ideals):7.2f} "
          f"{spread([r[key][0] / i for r, i in zip(rounds, ideals)]):>22} "
          f"{spread([r[key][1] / cpu for r, cpu in zip(rounds, own_cpu)]):>22} "
          f"{median(r[key][2] for r in rounds) / 1024:6.0f} "
          f"{spread([r[key][2] / r['ffmpeg'][2] for r in rounds]):>22} "
          f"{sum(r[key + ('same',)] for r in rounds)}/{len(rounds)} "
          f"{median(r[key][3].get('task-clock', 0) for r in rounds) / 1000:8.2f} {counters} "
          f"{reference:>22}")


def scaling(options, source, out, work):
    counts = [int(n) for n in options.cores.split(",")]
    top = max(counts)
    if top > os.cpu_count():
        sys.exit(f"only {os.cpu_count()} cores here")
    converters = {"default": CONVERTER}
    if options.reference:
        converters["reference"] = options.reference
    rounds = [scaling_round(options, source, out, work, counts, converters, turn)
              for turn in range(options.runs)]
    one = rounds[0]["one"]
    print(f"{options.minutes}-minute FLV, {options.runs} rounds; -threads 1 on core 0: "
          f"{statistics.median(r['one'][0] for r in rounds):.2f} s wall, "
          f"{statistics.median(r['one'][1] for r in rounds):.2f} s CPU, "
          f"{statistics.median(r['one'][2] for r in rounds) / 1024:.0f} MiB, counters "
          + ", ".join(f"{c} {one[3].get(c, 0):.0f}" for c in COUNTERS) + "; ffmpeg "
          f"{statistics.median(r['ffmpeg'][2] for r in rounds) / 1024:.0f} MiB")
    print("each core's -threads 1 wall (s), first round: "
          + ", ".join(f"{cpu}: {m[0]:.1f}" for cpu, m in rounds[0]["speed"].items()))
    print("medians of the round-by-round ratios [range]; ideal wall: one over the cores' summed "
          "speeds, each core's own -threads 1")
    print(f"{'cores':>6} {'job':9} {'wall s':>7} {'ideal s':>7} {'wall / ideal':>22} "
          f"{'CPU / -threads 1':>22} {'peak':>6} {'peak / ffmpeg':>22} bytes "
          f"{'task-clk s':>8} {'faults':>10} {'switches':>10} {'migrations':>10} "
          f"{'wall / reference':>22}")
    together = lambda i: [r["together"][cpu][i] / r["speed"][cpu][i] for r in rounds
                          for cpu in range(top)]
    print(f"all cores busy: {top} -threads 1 jobs at once, one on each core, against each "
          f"core's own: wall {spread(together(0))}, CPU {spread(together(1))}")
    plain = lambda r: {cpu: m[0] for cpu, m in r["speed"].items()}
    for n in counts:
        for name in converters:
            print_scaling_row(rounds, str(n), (name, n), range(n), name, plain)
    shared = [top - 2, top - 1] if top > 2 else [top - 1]
    loaded = lambda r: {**plain(r), **{cpu: m[0] for cpu, m in r["uneven speed"].items()}}
    for name in converters:
        print_scaling_row(rounds, "uneven", (name, "uneven"), range(top), name, loaded)
    print(f"uneven: {top} cores, {', '.join(map(str, shared))} shared with a busy loop each; "
          "their -threads 1 wall there, first round: "
          + ", ".join(f"{cpu}: {m[0]:.1f} s" for cpu, m in rounds[0]["uneven speed"].items()))


def ratio_row(label, ratios, goal):
    median = statistics.median(ratios)
    verdict = "" if goal is None else ("  (goal <= %.2f: %s)" % (goal, "met" if median <= goal
                                                                  else "MISSED"))
    print(f"{label:34} {median:6.3f}  [{min(ratios):.3f} - {max(ratios):.3f}]{verdict}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--minutes", type=int, default=60)
    parser.add_argument("--synthetic", action="store_true")
    parser.add_argument("--source", help="an FLV to convert instead of one made for the run")
    parser.add_argument("--cpus", default="0,1", help="the cores to run on, as taskset -c")
    parser.add_argument("--profile", action="store_true")
    parser.add_argument("--reference", help="another build's Ozmira.dll, run as the default is")
    parser.add_argument("--cores", help="core counts to scale over, as 1,2,4,8")
    options = parser.parse_args()
    ensure_tools(options.profile or options.cores,
                 not options.source and not options.synthetic)
    work = tempfile.mkdtemp(prefix="ozmira-bench-")
    try:
        source = options.source or os.path.join(work, "long.flv")
        if options.synthetic and not options.source:
            subprocess.run([MAKE_FLV, source, str(options.minutes * 60), "mp3", "video",
                            "programme"], check=True)
        elif not options.source:
            make_music_flv(work, source, options.minutes)
        out = lambda name: os.path.join(work, name + ".mp3")
        if options.cores:
            scaling(options, source, out, work)
            return
        cores = ["taskset", "-c", options.cpus]
        core0 = ["taskset", "-c", re.split(r"[,-]", options.cpus)[0]]
        jobs = {
            "default": cores + [CONVERTER, "-i", source] + ARGS + [out("default")],
            "one": cores + [CONVERTER, "-threads", "1", "-i", source] + ARGS + [out("one")],
            "ffmpeg": cores + ["ffmpeg", "-nostdin", "-i", source] + ARGS + [out("ffmpeg")],
            "core0": core0 + [CONVERTER, "-i", source] + ARGS + [out("core0")],
            "core0one": core0 + [CONVERTER, "-threads", "1", "-i", source] + ARGS
                        + [out("core0one")],
        }
        if options.reference:
            jobs["reference"] = (cores + [options.reference, "-i", source] + ARGS
                                 + [out("reference")])
        rounds, identical, reports = [], 0, []
        report = os.path.join(work, "report.txt")
        for turn in range(options.runs):
            # Every other round in the opposite order, so that no job always comes first.
            order = list(jobs.items())[::-1 if turn % 2 else 1]
            rounds.append({name: measure(command, report if name == "default" else None)
                           for name, command in order})
            with open(report) as lines:
                reports.append([line.strip() for line in lines if line.startswith("joins:")])
            identical += subprocess.run(["cmp", "-s", out("default"), out("one")]).returncode == 0
        print(f"{options.minutes}-minute FLV of {'the programme' if options.synthetic else 'music'}"
              f", {options.runs} rounds of the jobs in turn, on cores {options.cpus} of "
              f"{os.cpu_count()}")
        print(f"{'':8} {'wall s':>8} {'CPU s':>8} {'peak MiB':>9}   (medians)")
        for name in jobs:
            wall, cpu, peak = (statistics.median(r[name][i] for r in rounds) for i in range(3))
            print(f"{name:8} {wall:8.2f} {cpu:8.2f} {peak / 1024:9.1f}")
        print("the default's joins, by round: " + " | ".join(" ".join(r) for r in reports))
        print(f"the default's MP3 is -threads 1's, byte for byte (cmp): {identical} of "
              f"{options.runs} rounds")
        print("median of the round-by-round ratios [range]:")
        ratio = lambda a, b, i: [r[a][i] / r[b][i] for r in rounds]
        ratio_row("wall, default / ffmpeg", ratio("default", "ffmpeg", 0), 0.52)
        ratio_row("wall, default / -threads 1", ratio("default", "one", 0), None)
        ratio_row("CPU, default / -threads 1", ratio("default", "one", 1), 1.05)
        ratio_row("CPU, -threads 1 / ffmpeg", ratio("one", "ffmpeg", 1), 1.02)
        ratio_row("peak memory, default / ffmpeg", ratio("default", "ffmpeg", 2), 1.25)
        ratio_row("one core: wall, default / -threads 1", ratio("core0", "core0one", 0), 1.02)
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
