#!/usr/bin/env bash
# ogg_decode.sh [BENCH_EXE] [WORKDIR] — how long a 4-minute 44.1 kHz stereo Ogg
# Vorbis takes to decode whole into memory (decode_sound_file), next to
# `oggdec` decoding the same file to /dev/null; the goal is oggdec + 150 ms.
# Best of 5 interleaved runs each. Needs sox and oggenc (vorbis-tools).
# BENCH_EXE defaults to build/bench/sound_decode_bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$root/build/bench/sound_decode_bench}
work=${2:-$root/build/bench-ogg}
mkdir -p "$work"
ogg="$work/four_minutes.ogg"
if [[ ! -s "$ogg" ]]; then
  # Music-like content (chords, noise, tremolo) so the encoder spends real bits.
  sox -n -r 44100 -c 2 -b 16 "$work/four_minutes.wav" \
    synth 240 pluck 220 pluck 277 pluck 330 brownnoise tremolo 3 40 remix 1,3 2,4 norm -3
  oggenc -Q -q 5 -o "$ogg" "$work/four_minutes.wav"
  rm -f "$work/four_minutes.wav"
fi

# Interleaved runs, so a burst of load elsewhere hits both sides alike; best
# of 5 each. Both are timed as whole processes (ours then includes its start-up
# and reading the file), in wall-clock time and in CPU time (user + system).
TIMEFORMAT='%3R %3U %3S'
ms() { awk -v s="$1" 'BEGIN { printf "%d", s * 1000 }'; }
timed() {  # timed OUTFILE COMMAND... -> "wall_ms cpu_ms"
  local out=$1 t real user sys
  shift
  t=$( { time "$@" > "$out" 2>/dev/null; } 2>&1 )
  read -r real user sys <<< "$t"
  echo "$(ms "$real") $(( $(ms "$user") + $(ms "$sys") ))"
}
min() { if [[ -z "$1" || $2 -lt $1 ]]; then echo "$2"; else echo "$1"; fi; }
oggdec_wall="" oggdec_cpu="" ours_wall="" ours_cpu="" ours_decode=""
for _ in 1 2 3 4 5; do
  read -r wall cpu < <(timed /dev/null oggdec -Q -o /dev/null "$ogg")
  oggdec_wall=$(min "$oggdec_wall" "$wall")
  oggdec_cpu=$(min "$oggdec_cpu" "$cpu")
  read -r wall cpu < <(timed "$work/bench.out" "$bench" "$ogg" 1)
  ours_wall=$(min "$ours_wall" "$wall")
  ours_cpu=$(min "$ours_cpu" "$cpu")
  read -r decode _ frames _ < "$work/bench.out"
  ours_decode=$(min "$ours_decode" "${decode%.*}")
done
echo "4-minute Ogg ($(stat -c %s "$ogg") bytes, $frames frames), best of 5 interleaved runs:"
echo "  oggdec -o /dev/null:            wall ${oggdec_wall} ms, cpu ${oggdec_cpu} ms"
echo "  sound_decode_bench (process):   wall ${ours_wall} ms, cpu ${ours_cpu} ms"
echo "  decode_sound_file call inside:  wall ${ours_decode} ms"
if (( frames < 240 * 44100 - 4096 || frames > 240 * 44100 + 4096 )); then
  echo "FAIL: expected about $((240 * 44100)) frames"
  exit 1
fi
echo "  difference (process):          wall $((ours_wall - oggdec_wall)) ms, cpu $((ours_cpu - oggdec_cpu)) ms (goal: at most +150 ms)"
