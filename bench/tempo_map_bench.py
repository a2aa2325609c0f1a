#!/usr/bin/env python3
"""take_review's tempo on songs whose tempo changes and on sounds with no beat, beside the tools
a user would try (aubio tempo, bpm-tools, soundstretch -bpm) on the same files in the same run.

For each song made by scripts/make-test-song: the tempo map found, the first change's distance
from the truth, and the largest distance from a music beat (OUT.beats, less the kit's common
attack delay) to the map's nearest beat; for the beat-less ones, whether a grid was made up.
Peers that are not installed (scripts/install-deps --bench) are shown as "-".

  bench/tempo_map_bench.py [--analyse PATH] [--keep DIR]
"""
import argparse
import bisect
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_SONG = os.path.join(HERE, "..", "scripts", "make-test-song")
MAPPED = [["steps", "120", "32"], ["steps", "140", "32", "--to", "175"], ["halftime", "120", "24"],
          ["ritardando", "120", "24"], ["drift", "120", "48"], ["drift", "150", "48"], ["band", "95", "32"],
          ["band", "170", "48", "--sixteenths"]]
BEATLESS = [[k, "0", s] for k in ("noise", "pads", "speech", "rubato") for s in ("30", "90")]


def fields(text):
    return dict(re.findall(r"(\w+)=(\S+)", text))


def make(folder, args):
    path = os.path.join(folder, "-".join(a.strip("-") for a in args) + ".wav")
    rest = args[3:]
    out = subprocess.run([sys.executable, MAKE_SONG] + args[:3] + [path] + rest, check=True, capture_output=True,
                         text=True).stdout
    return path, fields(out)


def segments(text):
    return [tuple(map(float, s.split(":"))) for s in text.split(",")] if text and text != "none" else []


def nearest_beat(segs, t):
    starts = [s for s, _ in segs]
    i = max(0, bisect.bisect_right(starts, t) - 1)
    start, bpm = segs[i]
    beat = 60000 / bpm
    point = start + round((t - start) / beat) * beat
    if i + 1 < len(segs) and abs(segs[i + 1][0] - t) < abs(point - t):
        point = segs[i + 1][0]
    return point


def peers(song):
    out = {}
    if shutil.which("aubio"):
        r = subprocess.run(["aubio", "tempo", song], capture_output=True, text=True).stdout.split()
        out["aubio"] = r[0] if r else "?"
    if shutil.which("bpm") and shutil.which("sox"):
        raw = subprocess.run(["sox", song, "-t", "raw", "-r", "44100", "-e", "float", "-c", "1", "-"],
                             capture_output=True).stdout
        out["bpm-tools"] = subprocess.run(["bpm"], input=raw, capture_output=True).stdout.decode().strip() or "?"
    if shutil.which("soundstretch"):
        r = subprocess.run(["soundstretch", song, "-bpm"], capture_output=True, text=True)
        m = re.search(r"Detected BPM rate ([\d.]+)", r.stdout + r.stderr)
        out["soundstretch"] = m.group(1) if m else "none"
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--analyse", default=os.path.join(HERE, "..", "build", "tests", "review", "review_analyse"))
    parser.add_argument("--keep")
    opts = parser.parse_args()
    folder = opts.keep or tempfile.mkdtemp(prefix="tempo-map-bench-")
    os.makedirs(folder, exist_ok=True)
    print("| song | truth | map found | first change off, ms | largest beat error, ms | aubio | bpm-tools | soundstretch |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    for args in MAPPED:
        song, truth = make(folder, args)
        found = fields(subprocess.run([opts.analyse, song], check=True, capture_output=True, text=True).stdout)
        segs = segments(found.get("tempo_map"))
        true_segs = segments(truth["tempo_map"])
        beats = [float(x) for x in open(os.path.splitext(song)[0] + ".beats")][:-1]
        errors = [nearest_beat(segs, b) - b for b in beats] if segs else []
        delay = sorted(errors)[len(errors) // 2] if errors else 0
        # Against the music's beat as heard (the MIDI beat and the kit's attack), the map's nearest.
        errors = [nearest_beat(segs, b + delay) - b - delay for b in beats] if segs else []
        worst = max(abs(e) for e in errors) if errors else float("nan")
        change = ""
        if len(true_segs) > 1 and args[0] == "steps":
            change = "%.0f" % (min(abs(s - true_segs[1][0] - delay) for s, _ in segs[1:])) if len(segs) > 1 else "missed"
        p = peers(song)
        short = lambda m: m if len(m) < 60 else m[:57] + "..."
        print("| %s | %s | %s (%d) | %s | %.1f | %s | %s | %s |" % (
            " ".join(args), short(truth["tempo_map"]), short(found.get("tempo_map", "none")), len(segs), change, worst,
            p.get("aubio", "-"), p.get("bpm-tools", "-"), p.get("soundstretch", "-")))
    print()
    print("| beat-less | take_review | confidence | aubio | bpm-tools | soundstretch |")
    print("| --- | --- | --- | --- | --- | --- |")
    false_grids = 0
    for args in BEATLESS:
        song, _ = make(folder, args)
        found = fields(subprocess.run([opts.analyse, song], check=True, capture_output=True, text=True).stdout)
        false_grids += found["steady"] == "1"
        p = peers(song)
        print("| %s %s s | %s | %s | %s | %s | %s |" % (args[0], args[2], found.get("bpm", "none"), found["confidence"],
                                                      p.get("aubio", "-"), p.get("bpm-tools", "-"),
                                                      p.get("soundstretch", "-")))
    print()
    print("false grids on the beat-less set: %d of %d" % (false_grids, len(BEATLESS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
