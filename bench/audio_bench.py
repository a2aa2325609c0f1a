#!/usr/bin/env python3
"""Figures for the music on real sound servers: the program's clock against the music heard, drift
corrections, dropouts and start-up, on PulseAudio and on PipeWire's pulse server at quantum 256 and
1024 (and natively through libpipewire at both quanta), idle and with two busy loops.

Usage: bench/audio_bench.py [--seconds 180] [--press-every 10] [--startup-runs 3]
                            [--only pulse,pw256,pw1024,pwn256,pwn1024] [--loads idle,loaded] [--verbose]
Needs a build (build/music_recorder, or MUSIC_RECORDER=path) and the test packages
(scripts/install-deps --test). Prints one line per server and load.

Every run records the null sink's monitor on the wall clock (tests/e2e/harness.py). The music is a
click track over a quiet hum: the clicks give the position heard at each press, the hum shows a
dropout as silence. A second recording of the monitor, on a stream of its own (on PipeWire through
pw-record, not the pulse server), checks the first: the row gives how far apart the two put the music
heard at the presses. The reference player (paplay on PulseAudio, pw-play on PipeWire, each with a
200 ms buffer) plays the same track for as long in the same conditions, for its dropouts.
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

HUM = 0.06
PW_RECORD = ["pw-record", "--target", "null", "-P", "{ stream.capture.sink = true }", "--rate", "44100",
             "--channels", "1", "--format", "s16", "--latency", "256", "-"]


def busy_loops(loaded):
    return [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(2 if loaded else 0)]


def dropouts(samples, first, last):
    """Silent runs over 5 ms between two sample indexes: (count, longest ms)."""
    gaps = harness.silent_gaps(samples[first:last])
    return len(gaps), max([g for _, g in gaps] or [0]) * 1000


def read_take(run, capture, presses):
    """What a finished take's run and its stamped capture of the music say: the recording and its
    clock, the program's stderr, the clicks heard, the notes, the reads that made them and the clock
    ahead of the music at each read, drift corrections, frames dropped to keep time, the rate
    followed, and the span of the recording from the first click to the last press (for dropouts)."""
    samples, clock = capture.finish()
    stderr = run.stderr()
    onsets = harness.click_onsets(samples, clock, threshold=6000)
    notes = harness.records(run.notes())
    reads = harness.space_reads(stderr)
    dropped = re.search(r"frames dropped to keep time (\d+)", stderr)
    rate = re.search(r"rate followed ([-+]\d+ ppm)", stderr)
    return dict(samples=samples, clock=clock, stderr=stderr, onsets=onsets, notes=notes, reads=reads,
                at_read=harness.clock_ahead_ms(reads, notes, onsets) if len(reads) == len(notes) else [],
                corrections=[l for l in stderr.splitlines() if l.startswith("music:")],
                dropped_frames=int(dropped.group(1)) if dropped else None, rate=rate.group(1) if rate else "n/a",
                first=int((onsets[0] - clock(0)) * 44100) if onsets else 0,
                last=int((presses[-1] - clock(0)) * 44100))


def recorder_run(server, env, track, seconds, press_every, verbose=False):
    folder = harness.new_folder()
    os.link(track, os.path.join(folder, "音楽.wav"))
    capture = server.start_stamped_capture()
    # A second recording of the same monitor, on PipeWire through the graph's own API (the pulse server
    # hands recorded chunks on from its main thread, which a busy moment holds up): where the two
    # disagree on the music heard at a press, the figure is the measurement's, not the program's.
    witness = harness.StampedCapture(server.env, PW_RECORD) if isinstance(server, harness.PipeWireServer) \
        else server.start_stamped_capture()
    run = harness.Recorder(folder=folder, env=dict(env, RECORDER_TRACE="1"))
    run.start()
    presses = []
    began = time.monotonic()
    while time.monotonic() - began < seconds:
        time.sleep(max(0, press_every - 0.1 - (time.monotonic() - began) % press_every))
        presses.append(harness.timed_press())
    harness.hold_key("Escape")
    run.wait(timeout=30)
    t = read_take(run, capture, presses)
    stderr, onsets, clock = t["stderr"], t["onsets"], t["clock"]
    witness_onsets = harness.click_onsets(*witness.finish(), threshold=6000)
    captures_apart = captures_apart_ms(presses, onsets, witness_onsets)
    ahead = harness.clock_ahead_ms(presses, t["notes"], onsets)
    # The same at the moment the program read each press: no input delay in it.
    at_read = t["at_read"]
    corrections = len(t["corrections"])
    underruns = re.search(r"trace: audio output \w+, underruns (\d+)", stderr)
    count, longest = dropouts(t["samples"], t["first"], t["last"])
    if verbose:
        print("  per press: " + " ".join("%+.1f" % a for a in ahead), flush=True)
        print("  at the read: " + " ".join("%+.1f" % a for a in at_read), flush=True)
        print("  second capture less first: " + " ".join("%+.1f" % d for d in captures_apart), flush=True)
        print("  the graph's clock lost %.1f ms of the recording" % (clock.stalled_seconds() * 1000), flush=True)
        for line in stderr.splitlines():
            if line.startswith(("music:", "trace:")):
                print("  " + line, flush=True)
    kept_ms = "%.0f ms" % (t["dropped_frames"] * 1000 / 44100) if t["dropped_frames"] is not None else "n/a"
    return (ahead, at_read, corrections, underruns.group(1) if underruns else "n/a", kept_ms, t["rate"], count,
            longest, captures_apart)


def captures_apart_ms(presses, onsets, witness_onsets):
    """At each press, the music heard by the second capture less that heard by the first, in ms."""
    found = []
    for when in presses:
        first, second = harness.music_heard_at(onsets, when), harness.music_heard_at(witness_onsets, when)
        if first is not None and second is not None:
            found.append((second - first) * 1000)
    return found


def reference_run(server, kind, track, seconds):
    capture = server.start_capture()
    if kind == "pulse":
        command = ["paplay", "--latency-msec=200", track]
    else:
        command = ["pw-play", "--latency=200ms", track]
    player = subprocess.Popen(command, env=server.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    harness._stop(player)
    samples = capture.finish()
    loud = [i for i, v in enumerate(samples[:44100 * 5]) if abs(v) > 500]
    start = loud[0] if loud else 0
    return dropouts(samples, start, start + int(seconds * 44100) - 44100)


def startup(env, track, runs):
    """Launch to the first presented frame, median of runs, in ms."""
    found = []
    for _ in range(runs):
        folder = harness.new_folder()
        os.link(track, os.path.join(folder, "音楽.wav"))
        begin = time.time()
        run = harness.Recorder(folder=folder, env=dict(env, RECORDER_TRACE="1"))
        shown = harness.first_frame_time(run)
        run.proc.terminate()
        run.wait()
        if shown:
            found.append((shown - begin) * 1000)
    return statistics.median(found) if found else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=180)
    parser.add_argument("--press-every", type=float, default=10)
    parser.add_argument("--startup-runs", type=int, default=3)
    parser.add_argument("--only", default="pulse,pw256,pw1024,pwn256,pwn1024")
    parser.add_argument("--loads", default="idle,loaded")
    parser.add_argument("--verbose", action="store_true", help="every press's figure and the trace lines")
    args = parser.parse_args()
    harness.start_xvfb()
    track = os.path.join(harness.new_folder(), "track.wav")
    harness.make_click_track(track, args.seconds + 30, hum=HUM)
    try:
        for key in args.only.split(","):
            name, make, how = harness.BENCH_SERVERS[key]
            server = make()
            env = server.client_env(**how)
            try:
                for loaded in [load == "loaded" for load in args.loads.split(",")]:
                    loops = busy_loops(loaded)
                    try:
                        ahead, at_read, corrections, underruns, kept_ms, rate, drops, longest, apart = recorder_run(
                            server, env, track, args.seconds, args.press_every, args.verbose)
                        ref_drops, ref_longest = reference_run(server, "pulse" if key == "pulse" else "pw", track,
                                                               args.seconds)
                        start_ms = startup(env, track, args.startup_runs)
                    finally:
                        for loop in loops:
                            harness._stop(loop)
                    print("%-21s %-6s clock ahead of music heard: mean %+.1f ms, range %+.1f..%+.1f (%d presses), "
                          "at the read %+.1f ms, range %+.1f..%+.1f; "
                          "corrections %d; underruns %s; dropped to keep time %s; rate followed %s; dropouts >5 ms %d (longest %.0f ms), "
                          "reference %d (longest %.0f ms); start-up to first frame %.0f ms; "
                          "a second capture's music heard %+.1f..%+.1f ms off the first's"
                          % (name, "loaded" if loaded else "idle", statistics.mean(ahead) if ahead else float("nan"),
                             min(ahead or [0]), max(ahead or [0]), len(ahead),
                             statistics.mean(at_read) if at_read else float("nan"), min(at_read or [0]),
                             max(at_read or [0]), corrections, underruns, kept_ms, rate, drops,
                             longest, ref_drops, ref_longest, start_ms, min(apart or [0]), max(apart or [0])),
                          flush=True)
            finally:
                server.stop()
    finally:
        harness.clean_up()


if __name__ == "__main__":
    main()
