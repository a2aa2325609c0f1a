#!/usr/bin/env python3
"""How soon a stop and a play of the music are heard on the sound servers: the music is stopped and
resumed every second by build/bench/stop_probe (mixer_stop, mixer_play from the position kept)
and the null sink's monitor is recorded on the wall clock. For each call, the time from the call to the
sound's going silent (stop) or coming back (play).

Usage: bench/stop_bench.py [--cycles 10] [--only pulse,pw256,pwn256,pw1024,pwn1024]
"""
import argparse
import os
import statistics
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("MUSIC_RECORDER", os.path.join(ROOT, "build", "music_recorder"))
import harness  # noqa: E402

PROBE = os.path.join(ROOT, "build", "bench", "stop_probe")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cycles", type=int, default=10)
    parser.add_argument("--only", default="pulse,pw256,pwn256,pw1024,pwn1024")
    args = parser.parse_args()
    harness.start_xvfb()
    track = os.path.join(harness.new_folder(), "track.wav")
    harness.make_click_track(track, args.cycles + 10, hum=0.06)
    try:
        for key in args.only.split(","):
            name, make, how = harness.BENCH_SERVERS[key]
            server = make()
            try:
                stops, plays, stderr = harness.stop_and_play_delays(server, server.client_env(**how), track,
                                                                   args.cycles, PROBE)
            finally:
                server.stop()
            output = [l for l in stderr.splitlines() if l.startswith("trace: audio output")]
            print("%-21s stop heard after: median %.1f ms, max %.1f (%d of %d); play heard after: median %.1f ms, "
                  "max %.1f (%d of %d)  %s"
                  % (name, statistics.median(stops) if stops else float("nan"), max(stops or [0]), len(stops),
                     args.cycles, statistics.median(plays) if plays else float("nan"), max(plays or [0]),
                     len(plays), args.cycles, "; ".join(output)), flush=True)
    finally:
        harness.clean_up()


if __name__ == "__main__":
    main()
