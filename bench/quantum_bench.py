#!/usr/bin/env python3
"""The music while another program changes the PipeWire graph's quantum mid-take
(`pw-metadata -n settings 0 clock.force-quantum N`): the program's clock against the music heard at
every press, the frames dropped to keep time and when, drift corrections and dropouts, before and
after each change.

Usage: bench/quantum_bench.py [--seconds 40] [--press-every 1] [--quanta 1024,256@12,1024@26]
                              [--only pw,pwn] [--runs 1] [--verbose] [--keep FILE]
Needs a build (build/music_recorder, or MUSIC_RECORDER=path) and the test packages
(scripts/install-deps --test). `--quanta` is the quantum the graph starts at, then each change as
QUANTUM@SECONDS into the take. `pw` plays through PipeWire's pulse server (libpulse), `pwn` through
PipeWire's own API. Prints, per run, the figures of each stretch between changes, then one line.

As audio_bench.py: a click track over a quiet hum through a null sink, its monitor recorded on the
wall clock (tests/e2e/harness.py); "at the read" is the program's clock at the key read that made a
note less the music heard then. A drop is the output skipping music it holds to keep the music heard
on the system clock (RECORDER_TRACE=reports on libpulse gives each one's time).
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("MUSIC_RECORDER", os.path.join(ROOT, "build", "music_recorder"))
import harness  # noqa: E402
from audio_bench import HUM, read_take  # noqa: E402


def parse_quanta(text):
    first, *changes = text.split(",")
    return int(first), [(float(at), int(q)) for q, at in (c.split("@") for c in changes)]


def force_quantum(server, quantum):
    subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(quantum)], env=server.env,
                   capture_output=True, check=True, timeout=15)


def take(server, env, track, seconds, press_every, changes, trace):
    folder = harness.new_folder()
    os.link(track, os.path.join(folder, "音楽.wav"))
    capture = server.start_stamped_capture()
    run = harness.Recorder(folder=folder, env=dict(env, RECORDER_TRACE=trace))
    run.start()
    began = time.monotonic()
    presses, changed_at, pending = [], [], list(changes)
    while time.monotonic() - began < seconds:
        next_press = began + (len(presses) + 1) * press_every - 0.1
        if pending and began + pending[0][0] <= next_press:
            at, quantum = pending.pop(0)
            time.sleep(max(0, began + at - time.monotonic()))
            changed_at.append((time.monotonic() - began, quantum))
            force_quantum(server, quantum)
            continue
        time.sleep(max(0, next_press - time.monotonic()))
        presses.append(harness.timed_press())
    harness.hold_key("Escape")
    run.wait(timeout=30)
    t = read_take(run, capture, presses)
    stderr, onsets, clock, first = t["stderr"], t["onsets"], t["clock"], t["first"]
    # Each figure at the time of its read, from the take's start.
    read_times = [r - began for r, (_, _) in zip(t["reads"], t["notes"])
                  if harness.music_heard_at(onsets, r) is not None]
    wall_ahead = time.time() - time.monotonic()
    drops = [(float(at) - wall_ahead - began, int(n) * 1000 / 44100)
             for n, at in re.findall(r"trace: pulse dropped (\d+) at (\d+\.\d+)", stderr)]
    gaps = [(clock(first + i) - began, g * 1000) for i, g in harness.silent_gaps(t["samples"][first:t["last"]])]
    return dict(figures=list(zip(read_times, t["at_read"])), changes=changed_at, drops=drops,
                corrections=t["corrections"],
                dropped_ms=t["dropped_frames"] * 1000 / 44100 if t["dropped_frames"] is not None else float("nan"),
                rate=t["rate"], gaps=gaps, stderr=stderr)


def stretch(figures, begin, end):
    values = [v for t, v in figures if begin <= t < end]
    if not values:
        return "no press"
    return "%+.1f ms (%+.1f … %+.1f, %d presses)" % (statistics.mean(values), min(values), max(values), len(values))


def report(name, start_quantum, result, verbose):
    edges = [0.0] + [at for at, _ in result["changes"]] + [1e9]
    quanta = [start_quantum] + [q for _, q in result["changes"]]
    print("%s:" % name, flush=True)
    for k, quantum in enumerate(quanta):
        begin, end = edges[k], edges[k + 1]
        # The first 3 s after a change, then the rest of the stretch: a change's effect shows in the first.
        soon = min(end, begin + 3.0)
        print("  q%-5d from %5.1f s: at the read, first 3 s %s; after %s" % (
            quantum, begin, stretch(result["figures"], begin, soon), stretch(result["figures"], soon, end)),
            flush=True)
    print("  drops: %s; in all %.1f ms; rate followed %s" % (
        ", ".join("%.1f ms at %.2f s" % (ms, t) for t, ms in result["drops"]) or "none", result["dropped_ms"],
        result["rate"]), flush=True)
    print("  corrections: %d%s" % (len(result["corrections"]),
                                   "".join("\n    " + c for c in result["corrections"])), flush=True)
    print("  dropouts > 5 ms: %d%s" % (len(result["gaps"]), "".join(
        " (%.1f ms at %.2f s)" % (ms, t) for t, ms in result["gaps"][:12])), flush=True)
    if verbose:
        print("  per press: " + " ".join("%.1f:%+.1f" % f for f in result["figures"]), flush=True)
        for line in result["stderr"].splitlines():
            if line.startswith(("music:", "trace: audio", "trace: pulse dropped", "recorder:")):
                print("  " + line, flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=40)
    parser.add_argument("--press-every", type=float, default=1.0)
    parser.add_argument("--quanta", default="1024,256@12,1024@26")
    parser.add_argument("--only", default="pw,pwn")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--keep", help="write each run's stderr (its trace) to KEEP.<output>.<run>")
    args = parser.parse_args()
    start_quantum, changes = parse_quanta(args.quanta)
    harness.start_xvfb()
    track = os.path.join(harness.new_folder(), "track.wav")
    harness.make_click_track(track, args.seconds + 30, hum=HUM)
    try:
        for key in args.only.split(","):
            native = key == "pwn"
            for n in range(args.runs):
                server = harness.PipeWireServer(quantum=start_quantum)
                try:
                    result = take(server, server.client_env(native=native), track, args.seconds, args.press_every,
                                  changes, "1" if native else "reports")
                finally:
                    server.stop()
                if args.keep:
                    with open("%s.%s.%d" % (args.keep, key, n + 1), "w") as out:
                        out.write(result["stderr"])
                report("%s, run %d" % ("PipeWire native" if native else "PipeWire-pulse", n + 1), start_quantum,
                       result, args.verbose)
    finally:
        harness.clean_up()


if __name__ == "__main__":
    main()
