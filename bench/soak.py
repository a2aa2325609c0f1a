#!/usr/bin/env python3
"""Soak run of music_recorder under Xvfb: a Space press every half second for many minutes, then Escape.

Usage: bench/soak.py [--minutes 30] [--song-minutes M] [--interval 0.5] [--sample-seconds 10] [--warm-up-minutes 1]
Needs a build (build/music_recorder, or MUSIC_RECORDER=path) and the test packages
(scripts/install-deps --test). The song lasts the whole run unless --song-minutes is shorter,
which soaks the time after its end as well.

Checks that every press became a record (count), that the frames strictly increase and the positions
keep their rule, and that the run ends with status 0. Samples the resident memory (VmRSS) every
--sample-seconds and prints first / last / max and the least-squares slope in kB per minute after
the warm-up (glyph caches and log rows fill in the first minute). "Memory flat" means no growth
that goes on: a leak raises the memory in every third of the run after the warm-up, while a one-off
step (the echoes grow a digit wider at frame 10000, 2:47 in, and at frame 100000, 27:47 in) raises
one third only. A third counts as higher when its highest sample is more than four pages above the
previous third's. Exits 1 when a check fails or the memory grows.
"""
import argparse
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("MUSIC_RECORDER", os.path.join(ROOT, "build", "music_recorder"))
import harness  # noqa: E402
from music_bench import music, proc_stat  # noqa: E402

HOLD_SECONDS = 0.1  # keydown to keyup: a few frames
NOISE_FLOOR_KB = 16  # four pages: the heap grows and shrinks in pages


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for process %d" % pid)


def slope_per_minute(samples):
    """Least-squares slope of (seconds, kB) samples in kB per minute."""
    minutes = [t / 60 for t, _ in samples]
    kbs = [kb for _, kb in samples]
    mean_t, mean_kb = statistics.fmean(minutes), statistics.fmean(kbs)
    spread_t = sum((t - mean_t) ** 2 for t in minutes)
    return sum((t - mean_t) * (kb - mean_kb) for t, kb in zip(minutes, kbs)) / spread_t if spread_t else 0.0


def highest_per_third(samples):
    n = len(samples)
    return [max(kb for _, kb in samples[i * n // 3:(i + 1) * n // 3]) for i in range(3)]


def soak(minutes, song_minutes, interval, sample_seconds):
    rec = harness.Recorder(folder=music(song_minutes * 60))
    rec.start()
    pid = rec.proc.pid
    cpu0, _ = proc_stat(pid)
    begin = time.monotonic()
    end = begin + minutes * 60
    samples = [(0.0, resident_kb(pid))]
    next_sample = begin + sample_seconds
    presses = 0
    while True:
        due = begin + presses * interval
        if due >= end:
            break
        time.sleep(max(0.0, due - time.monotonic()))
        if not rec.running():
            raise SystemExit("the recorder ended (status %s) after %d presses; stderr:\n%s"
                             % (rec.proc.returncode, presses, rec.stderr()))
        harness.hold_key("space", HOLD_SECONDS)
        presses += 1
        now = time.monotonic()
        if now >= next_sample:
            samples.append((now - begin, resident_kb(pid)))
            next_sample += sample_seconds
    time.sleep(interval)  # the last press reaches the file before Escape
    cpu1, _ = proc_stat(pid)
    wall = time.monotonic() - begin
    samples.append((wall, resident_kb(pid)))
    harness.hold_key("Escape")
    status = rec.wait(timeout=30)
    return rec, presses, samples, status, (cpu1 - cpu0) / wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--song-minutes", type=float, help="default: the run plus one minute")
    parser.add_argument("--interval", type=float, default=0.5, help="seconds from one press to the next")
    parser.add_argument("--sample-seconds", type=float, default=10)
    parser.add_argument("--warm-up-minutes", type=float, default=1, help="left out of the slope")
    args = parser.parse_args()
    song_minutes = args.song_minutes or args.minutes + 1

    harness.start_xvfb()
    failures = []
    try:
        rec, presses, samples, status, cpu = soak(args.minutes, song_minutes, args.interval,
                                                           args.sample_seconds)
        print("soak: %.1f min, song %.1f min, a press every %.2f s" % (args.minutes, song_minutes, args.interval))
        print("exit status: %d" % status)
        if status != 0:
            failures.append("exit status %d" % status)

        found = harness.records(rec.notes())
        frames = [f for f, _ in found]
        gaps = [b - a for a, b in zip(frames, frames[1:])]
        increasing = all(g > 0 for g in gaps)
        broken = harness.position_rule_broken([p for _, p in found])
        print("records: %d for %d presses; frames strictly increasing: %s; position rule: %s"
              % (len(found), presses, "yes" if increasing else "NO", broken or "kept"))
        if gaps:
            print("frames between presses: min %d, median %g, max %d (%.1f expected)"
                  % (min(gaps), statistics.median(gaps), max(gaps), args.interval * 60))
        if len(found) != presses:
            failures.append("%d records for %d presses" % (len(found), presses))
        if not increasing:
            failures.append("frames not strictly increasing")
        if broken:
            failures.append(broken)
        stderr_lines = rec.stderr().splitlines()
        print("stderr: %d lines%s" % (len(stderr_lines), "".join("\n  " + line for line in stderr_lines[:5])))

        kbs = [kb for _, kb in samples]
        steady = [s for s in samples if s[0] >= args.warm_up_minutes * 60]
        if len(steady) < 3:
            steady = samples
        slope = slope_per_minute(steady)
        tops = highest_per_third(steady)
        flat = not all(later - earlier > NOISE_FLOOR_KB for earlier, later in zip(tops, tops[1:]))
        print("resident memory (VmRSS, %d samples every %g s): first %d kB, last %d kB, max %d kB"
              % (len(samples), args.sample_seconds, kbs[0], kbs[-1], max(kbs)))
        print("samples, kB over the first: " + " ".join("%+d" % (kb - kbs[0]) for kb in kbs))
        print("from %.1f min on: slope %+.2f kB/min; highest sample in each third %s kB: %s"
              % (steady[0][0] / 60, slope, " / ".join(str(kb) for kb in tops),
                 "memory flat" if flat else "MEMORY GROWS in every third"))
        if not flat:
            failures.append("memory grows by %.2f kB/min" % slope)
        print("cpu: %.1f %% of one core" % (100 * cpu))
    finally:
        harness.clean_up()
    for failure in failures:
        print("FAILED: " + failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
