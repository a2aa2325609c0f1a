#!/usr/bin/env python3
"""take_review's tempo on songs whose tempo changes and on sounds with no beat, beside the tools
a user would try (aubio tempo, bpm-tools, soundstretch -bpm, and the Queen Mary tempo tracker that
Mixxx uses, build/bench/qm_tempo where libqm-dsp-dev is installed) on the same files in the same run.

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

from grid_bench import analyse, fields, make

HERE = os.path.dirname(os.path.abspath(__file__))
MAPPED = [["steps", "120", "32"], ["steps", "140", "32", "--to", "175"], ["halftime", "120", "24"],
          ["ritardando", "120", "24"], ["drift", "120", "48"], ["drift", "150", "48"], ["band", "95", "32"],
          ["band", "170", "48", "--sixteenths"]]
BEATLESS = [[k, "0", s] for k in ("noise", "pads", "speech", "rubato") for s in ("30", "90")]
QM_TEMPO = os.path.join(HERE, "..", "build", "bench", "qm_tempo")
# Real recordings re-timed here so the truth is known: a tracker module's render from Debian's
# powermanga-data (GPL-3+; 187.5 BPM as QM and take_review read it, a tracker's tempo 125 at
# speed 4), cut and played at
# another tempo from a given second on with FFmpeg's atempo. (source, [(from_s, to_s, tempo factor)], BPM)
POWERMANGA = "/usr/share/games/powermanga/sound/handheld_console/"
RETIMED = [("menu as it is", POWERMANGA + "music_menu.ogg", [(0, 90, 1.0)], 187.5),
           ("menu, 0.8 from 40 s", POWERMANGA + "music_menu.ogg", [(0, 40, 1.0), (40, 90, 0.8)], 187.5),
           ("menu, 0.9 from 30 s, 1.1 from 60 s", POWERMANGA + "music_menu.ogg",
            [(0, 30, 1.0), (30, 60, 0.9), (60, 90, 1.1)], 187.5)]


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


def short(tempo_map):
    return tempo_map if len(tempo_map) < 60 else tempo_map[:57] + "..."


def peers(song):
    out = {}
    raw = None
    if shutil.which("sox") and (os.path.exists(QM_TEMPO) or shutil.which("bpm")):
        raw = subprocess.run(["sox", song, "-t", "raw", "-r", "44100", "-e", "float", "-c", "1", "-"],
                             capture_output=True).stdout
    if raw is not None and os.path.exists(QM_TEMPO):
        r = fields(subprocess.run([QM_TEMPO], input=raw, capture_output=True).stdout.decode())
        out["qm"] = r.get("bpm", "?")
        out["qm_map"] = r.get("tempo_map", "none")
    if shutil.which("aubio"):
        r = subprocess.run(["aubio", "tempo", song], capture_output=True, text=True).stdout.split()
        out["aubio"] = r[0] if r else "?"
    if raw is not None and shutil.which("bpm"):
        out["bpm-tools"] = subprocess.run(["bpm"], input=raw, capture_output=True).stdout.decode().strip() or "?"
    if shutil.which("soundstretch"):
        r = subprocess.run(["soundstretch", song, "-bpm"], capture_output=True, text=True)
        m = re.search(r"Detected BPM rate ([\d.]+)", r.stdout + r.stderr)
        out["soundstretch"] = m.group(1) if m else "none"
    return out


def bpm_of(text):
    try:
        return float(str(text).split()[0])
    except (ValueError, IndexError):
        return 0.0


def count(tally, truth, readings):
    for name, value in readings.items():
        if name not in tally:
            continue
        bpm = bpm_of(value)
        tally[name][0] += abs(bpm - truth) <= 0.05
        tally[name][1] += any(abs(bpm - truth * f) <= 0.05 for f in (2, 0.5))
        tally[name][2] += 1


def retimed(opts, folder, tally):
    """The real recordings, cut and re-timed with FFmpeg's atempo: every segment's true start (in ms
    of the result) and BPM, against the map found and the peers' one BPM."""
    print()
    print("| re-timed recording | truth | map found | changes found within a beat | segment BPMs within 0.05 | aubio | bpm-tools | soundstretch | QM |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    for name, source, pieces, bpm in RETIMED:
        if not os.path.exists(source):
            print("| %s | - (scripts/install-deps --bench) | | | | | | | |" % name)
            continue
        song = os.path.join(folder, re.sub(r"\W+", "-", name) + ".wav")
        chains, labels, truth, at = [], [], [], 0.0
        for i, (start, end, factor) in enumerate(pieces):
            chain = "[0:a]atrim=%g:%g,asetpts=PTS-STARTPTS" % (start, end)
            if factor != 1.0:
                chain += ",atempo=%g" % factor
            chains.append(chain + "[p%d]" % i)
            labels.append("[p%d]" % i)
            truth.append((at * 1000, bpm * factor))
            at += (end - start) / factor
        graph = ";".join(chains) + ";" + "".join(labels) + "concat=n=%d:v=0:a=1[out]" % len(pieces)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", source, "-filter_complex", graph, "-map", "[out]",
                        "-ar", "44100", "-ac", "2", song], check=True)
        found = analyse(opts.analyse, song)
        segs = segments(found.get("tempo_map"))
        # A change is found when a segment of the map starts within a beat of it; a segment's BPM is
        # right when the map's BPM half-way through it reads within 0.05.
        changes = sum(1 for start, b in truth[1:] if any(abs(s - start) <= 60000 / b for s, _ in segs))
        right = 0
        for i, (start, b) in enumerate(truth):
            end = truth[i + 1][0] if i + 1 < len(truth) else at * 1000
            middle = (start + end) / 2
            here = [m for s, m in segs if s <= middle]
            right += bool(here) and abs(here[-1] - b) <= 0.05
        p = peers(song)
        count(tally, truth[0][1], dict(p, take_review=found.get("bpm", "none")))
        print("| %s | %s | %s (%d) | %d of %d | %d of %d | %s | %s | %s | %s |" % (
            name, ",".join("%.0f:%.2f" % t for t in truth), short(found.get("tempo_map", "none")) if segs else
            "none (confidence %s)" % found.get("confidence"), len(segs), changes, len(truth) - 1, right, len(truth),
            p.get("aubio", "-"), p.get("bpm-tools", "-"), p.get("soundstretch", "-"), p.get("qm", "-")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--analyse", default=os.path.join(HERE, "..", "build", "tests", "review", "review_analyse"))
    parser.add_argument("--keep")
    opts = parser.parse_args()
    folder = opts.keep or tempfile.mkdtemp(prefix="tempo-map-bench-")
    os.makedirs(folder, exist_ok=True)
    try:
        every_table(opts, folder)
    finally:
        if not opts.keep:
            shutil.rmtree(folder, ignore_errors=True)
    return 0


def every_table(opts, folder):
    print("| song | truth | map found | first change off, ms | largest beat error, ms | aubio | bpm-tools | soundstretch | QM |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    tally = {k: [0, 0, 0] for k in ("take_review", "aubio", "bpm-tools", "soundstretch", "qm")}  # exact, x2 or /2, songs
    for args in MAPPED:
        song, truth = make(folder, args)
        found = analyse(opts.analyse, song)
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
        if args[0] in ("band", "halftime", "steps"):  # a first tempo to count exact against
            count(tally, float(true_segs[0][1]), dict(p, take_review=found.get("bpm", "none")))
        print("| %s | %s | %s (%d) | %s | %.1f | %s | %s | %s | %s |" % (
            " ".join(args), short(truth["tempo_map"]), short(found.get("tempo_map", "none")), len(segs), change, worst,
            p.get("aubio", "-"), p.get("bpm-tools", "-"), p.get("soundstretch", "-"), p.get("qm", "-")))
    retimed(opts, folder, tally)
    print()
    print("| BPM of the first segment | take_review | aubio | bpm-tools | soundstretch | QM |")
    print("| --- | --- | --- | --- | --- | --- |")
    print("| within 0.05 | %s |" % " | ".join("%d of %d" % (tally[k][0], tally[k][2]) for k in tally))
    print("| within 0.05 of x2 or /2 | %s |" % " | ".join("%d of %d" % (tally[k][1], tally[k][2]) for k in tally))
    print()
    print("| beat-less | take_review | confidence | aubio | bpm-tools | soundstretch | QM |")
    print("| --- | --- | --- | --- | --- | --- | --- |")
    false_grids = 0
    peer_false = {"aubio": 0, "bpm-tools": 0, "soundstretch": 0, "qm": 0}
    for args in BEATLESS:
        song, _ = make(folder, args)
        found = analyse(opts.analyse, song)
        false_grids += found["steady"] == "1"
        p = peers(song)
        for k, v in (("aubio", p.get("aubio")), ("bpm-tools", p.get("bpm-tools")), ("soundstretch", p.get("soundstretch")),
                     ("qm", p.get("qm"))):
            peer_false[k] += bpm_of(v) > 0
        print("| %s %s s | %s | %s | %s | %s | %s | %s |" % (args[0], args[2], found.get("bpm", "none"), found["confidence"],
                                                           p.get("aubio", "-"), p.get("bpm-tools", "-"),
                                                           p.get("soundstretch", "-"), p.get("qm", "-")))
    print()
    print("false grids on the beat-less set: %d of %d (aubio %d, bpm-tools %d, soundstretch %d, QM %d)" % (
        false_grids, len(BEATLESS), peer_false["aubio"], peer_false["bpm-tools"], peer_false["soundstretch"],
        peer_false["qm"]))


if __name__ == "__main__":
    sys.exit(main())
