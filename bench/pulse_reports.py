#!/usr/bin/env python3
"""How PipeWire's pulse server's timing reports look around a lost graph cycle and around a stale report.

Usage: bench/pulse_reports.py [--quantum 1024] [--seconds 40] [--loops 0] [--stop NAME:MS:EVERY_S]
                              [--save run.json] [--load run.json ...]
Runs a music_recorder take through the pulse server of a graph of our own (tests/e2e/harness.py) with
RECORDER_TRACE=reports, every take report and probe traced; --loops adds busy loops, --stop holds a
graph process (pipewire-pulse, pipewire) with SIGSTOP for MS ms every EVERY_S s, which loses cycles.
--load reads saved runs instead.

Prints, per run: the take reports, the probes; the take reports behind the furthest of the eight before
them by over a cycle less 1 ms (suspects); of those, how many updates (takes and probes, in the order
the program gets them) came before one was back within that of the line (a stale report), or none in
40 (a lost cycle); and, from the program's own "furthest" at each take, how many take reports after the
first that showed a loss the played frame followed it.
"""
import argparse
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("MUSIC_RECORDER", os.path.join(ROOT, "build", "music_recorder"))
MARGIN = 44  # frames: the jitter a report a cycle behind may come short by
NEVER_BACK = 40  # updates


def take(args):
    import harness
    harness.start_xvfb()
    track = os.path.join(harness.new_folder(), "track.wav")
    harness.make_click_track(track, args.seconds + 30, hum=0.06)
    server = harness.PipeWireServer(quantum=args.quantum)
    try:
        folder = harness.new_folder()
        os.link(track, os.path.join(folder, "音楽.wav"))
        loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(args.loops)]
        run = harness.Recorder(folder=folder, env=dict(server.client_env(native=False), RECORDER_TRACE="reports"))
        run.start()
        began = time.monotonic()
        if args.stop:
            name, ms, every = args.stop.split(":")
            pid = [proc.pid for n, proc in server.procs if n == name][0]
            next_at = began + float(every)
            while time.monotonic() < began + args.seconds:
                if time.monotonic() >= next_at:
                    os.kill(pid, signal.SIGSTOP)
                    time.sleep(float(ms) / 1000)
                    os.kill(pid, signal.SIGCONT)
                    next_at += float(every)
                time.sleep(0.005)
        else:
            time.sleep(args.seconds)
        harness.hold_key("Escape")
        run.wait(timeout=30)
        for loop in loops:
            harness._stop(loop)
        return {"quantum": args.quantum, "loops": args.loops, "stop": args.stop, "stderr": run.stderr()}
    finally:
        server.stop()
        harness.clean_up()


def updates(stderr):
    """(kind, fields) of the take reports and probes that played, in the order they were answered."""
    found = []
    for line in stderr.splitlines():
        m = re.match(r"trace: pulse take asked \S+ at (\S+) answered (\S+) read (\d+) write \d+ sink_us (\d+) "
                     r"playing 1 cycle (\d+) played -?\d+ furthest (-?\d+)", line)
        if m and int(m.group(5)) > 0:
            found.append(("take", dict(at=float(m.group(1)), answered=float(m.group(2)), read=int(m.group(3)),
                                       sink=int(m.group(4)), cycle=int(m.group(5)), furthest=int(m.group(6)))))
        m = re.match(r"trace: pulse probe asked \S+ at (\S+) answered (\S+) read (\d+) playing 1", line)
        if m:
            found.append(("probe", dict(at=float(m.group(1)), answered=float(m.group(2)), read=int(m.group(3)))))
    found.sort(key=lambda u: u[1]["answered"])
    return found


def weigh(run):
    ups = updates(run["stderr"])
    takes = [u for k, u in ups if k == "take"]
    sink = cycle = None
    recent, open_suspect, stale, lost = [], None, [], []
    for kind, u in ups:
        if kind == "take":
            sink, cycle = u["sink"] * 44100 / 1e6, u["cycle"]
        if cycle is None:
            continue
        frame = u["read"] - cycle - sink  # at most where the stream is; a take's is where it is
        if open_suspect:
            s = open_suspect
            if frame > s["line"] + (u["at"] - s["at"]) * 44100 - (cycle - MARGIN):
                stale.append(s["updates"])
                open_suspect = None
            else:
                s["updates"] += 1
                if s["updates"] >= NEVER_BACK:
                    lost.append(s)
                    recent = [r for r in recent if r[0] >= s["at"]]
                    open_suspect = None
        if kind == "take":
            if open_suspect is None and recent:
                line = max(f + (u["at"] - a) * 44100 for a, f in recent[-8:])
                if frame < line - (cycle - MARGIN):
                    open_suspect = dict(at=u["at"], line=line, updates=0, index=len(recent))
            recent.append((u["at"], frame))
    # How soon the program's own furthest (at each take, of the takes before it) followed each loss.
    followed = []
    t_index = {t["at"]: i for i, t in enumerate(takes)}
    for s in lost:
        i = t_index[s["at"]]
        on = lambda t, value: value - (t["at"] - s["at"]) * 44100
        new_line = statistics.median(on(t, t["read"] - t["sink"] * 44100 / 1e6) for t in takes[i:i + 5])
        k = i + 1
        while k < len(takes) and on(takes[k], takes[k]["furthest"]) > new_line + takes[k]["cycle"] / 2:
            k += 1
        followed.append(k - i)
    return len(takes), len([u for u in ups if u[0] == "probe"]), stale, lost, followed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quantum", type=int, default=1024)
    parser.add_argument("--seconds", type=float, default=40)
    parser.add_argument("--loops", type=int, default=0)
    parser.add_argument("--stop", default="")
    parser.add_argument("--save")
    parser.add_argument("--load", nargs="*")
    args = parser.parse_args()
    runs = [json.load(open(p)) for p in args.load] if args.load else [take(args)]
    if args.save and not args.load:
        json.dump(runs[0], open(args.save, "w"))
    for run in runs:
        takes, probes, stale, lost, followed = weigh(run)
        print("quantum %s, %d busy loops, stop %s: %d take reports, %d probes; behind a cycle: %d stale "
              "(back on the line after %s updates), %d lost cycles (never back in %d updates), followed at take "
              "report %s after the first that showed it" % (
                  run["quantum"], run["loops"], run["stop"] or "none", takes, probes, len(stale),
                  sorted(stale), len(lost), NEVER_BACK, followed), flush=True)


if __name__ == "__main__":
    main()
