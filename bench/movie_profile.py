#!/usr/bin/env python3
"""Where movie_recorder's time goes: perf record on one of movie_bench.py's movies, under the same Xvfb and
PulseAudio null sink, then the samples by the innermost of our own functions (or of the libraries' entry
points) on each stack, and by library.

Usage: bench/movie_profile.py [--movie mpeg1|h264-mpg|h264-wmv|mpeg2|music] [--seconds 15]
                              [--binary build/movie_recorder] [--keep FILE]

`--movie music` profiles music_recorder's idle loop instead (build/music_recorder, an Ogg Vorbis tone).

perf samples at 999 Hz of CPU time from 3 s after the start (past the start-up), with DWARF call graphs.
The movie's blit is counted under draw_text: SDL's renderer batches its drawing and runs it when the
readout's texture is drawn into.
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
import movie_bench  # noqa: E402

# Innermost match wins; the names are ours, or the libraries' calls we make.
LABELS = ["draw_text", "draw_image_stretched", "present", "clear_screen", "handle_pending_events", "sws_scale",
          "avcodec_send_packet", "avcodec_receive_frame", "ffmpeg_read_sound", "keep_sound_ahead", "queue_picture",
          "decode_movie", "mixer", "pa_", "run_recorder", "start_thread"]
FRAME = re.compile(r"\S+\s+(.*?)\s+\((.*)\)$")


def attribute(data):
    out = subprocess.run(["perf", "script", "-i", data, "-F", "ip,sym,dso"], capture_output=True, text=True).stdout
    by_label, by_library, total = collections.Counter(), collections.Counter(), 0
    for block in out.split("\n\n"):
        frames = [line.strip() for line in block.strip().splitlines()]
        if not frames:
            continue
        total += 1
        label = "(elsewhere)"
        for frame in frames:
            match = FRAME.match(frame)
            symbol = match.group(1) if match else frame
            hit = next((name for name in LABELS if name in symbol), None)
            if hit:
                label = hit
                break
        by_label[label] += 1
        leaf = FRAME.match(frames[0])
        by_library[leaf.group(2).split("/")[-1] if leaf else "?"] += 1
    return total, by_label, by_library


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--movie", default="mpeg1", choices=list(movie_bench.MOVIES) + ["music"])
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--binary")
    parser.add_argument("--keep", help="perf data file to keep")
    args = parser.parse_args()
    data = args.keep or os.path.join(tempfile.mkdtemp(prefix="movie_profile."), "perf.data")
    harness.COMMAND_PREFIX[:] = ["perf", "record", "--call-graph", "dwarf,16384", "-F", "999", "-D", "3000",
                                 "-o", data, "--"]
    harness.start_xvfb()
    pulse = harness.PulseServer()
    try:
        folder = harness.new_folder()
        if args.movie == "music":
            harness.make_tone(os.path.join(folder, "音楽.ogg"), 440, "ogg", seconds=args.seconds + 15)
        else:
            path = movie_bench.movie_file(args.movie, movie_bench.movie_length(15))
            os.symlink(path, os.path.join(folder, movie_bench.MOVIES[args.movie][0]))
        program = "music_recorder" if args.movie == "music" else "movie_recorder"
        binary = args.binary or os.path.join(ROOT, "build", program)
        before = os.getloadavg()[0]
        rec = harness.Recorder(binary=binary, folder=folder, env=pulse.client_env())
        rec.start()
        time.sleep(args.seconds + 3)
        harness.hold_key("Escape")
        rec.wait(timeout=60)
    finally:
        harness.clean_up()
    total, by_label, by_library = attribute(data)
    print("%s, %g s, %d samples (load %.1f to %.1f)" % (args.movie, args.seconds, total, before, os.getloadavg()[0]))
    print("by our innermost call:")
    for label, count in by_label.most_common():
        print("  %5d %5.1f %%  %s" % (count, 100.0 * count / total, label))
    print("by library (where the sample fell):")
    for library, count in by_library.most_common(12):
        print("  %5d %5.1f %%  %s" % (count, 100.0 * count / total, library))


if __name__ == "__main__":
    main()
