#!/usr/bin/env python3
"""Figures for the music through a sound server that dies mid-take and is started again: how soon the
music is heard again after the server's return, and how often the drift check moved the music while
the server was away and in the 10 s after its return.

Usage: bench/server_loss_bench.py [--runs 3] [--only pwn,pw,pulse] [--away 3] [--verbose]
Needs a build (build/music_recorder, or MUSIC_RECORDER=path) and the test packages
(scripts/install-deps --test). Prints one line per server and run.

Each run is tests/e2e/harness.py's take_through_server_loss: two presses, the server killed, two
presses, the server started again `--away` seconds after the kill, two presses, 10 s of music, Escape.
The server's return is the moment its null sink is the default again; the music heard again is the
first loud sample of the null sink's monitor recorded after that.
"""
import argparse
import os
import statistics
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
os.environ.setdefault("MUSIC_RECORDER", os.path.join(ROOT, "build", "music_recorder"))
import harness  # noqa: E402

# key: (row name, server, client_env arguments)
SERVERS = {
    "pwn": ("PipeWire native", lambda: harness.PipeWireServer(), {"native": True}),
    "pw": ("PipeWire-pulse", lambda: harness.PipeWireServer(), {"native": False}),
    "pulse": ("PulseAudio", lambda: harness.PulseServer(), {}),
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--only", default="pwn")
    parser.add_argument("--away", type=float, default=3.0)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    harness.start_xvfb()
    try:
        for key in args.only.split(","):
            name, make, client = SERVERS[key]
            heard = []
            for run in range(args.runs):
                server = make()
                try:
                    take = harness.take_through_server_loss(server, server.client_env(**client),
                                                            away_seconds=args.away)
                finally:
                    server.stop()
                ms = take.return_to_heard_ms()
                if ms is not None:
                    heard.append(ms)
                print("%s, run %d: status %s, records %d/%d, return to music heard %s, corrections while away %d, "
                      "in the 10 s after %d" % (name, run + 1, take.status, len(harness.RECORD.findall(take.run.notes())),
                                                len(take.presses), "never" if ms is None else "%.0f ms" % ms,
                                                take.corrections_away, take.corrections_after), flush=True)
                if args.verbose:
                    print("\n".join(l for l in take.stderr.splitlines()
                                    if l.startswith(("music:", "recorder:", "trace: audio", "trace: PipeWire"))))
            if heard:
                print("%s: return to music heard, median %.0f ms (%s)"
                      % (name, statistics.median(heard), ", ".join("%.0f" % h for h in heard)), flush=True)
    finally:
        harness.clean_up()


if __name__ == "__main__":
    main()
