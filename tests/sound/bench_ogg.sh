#!/usr/bin/env bash
# bench_ogg.sh BENCH_EXE WORKDIR — the Ogg decoding speed requirement: a
# 4-minute 44.1 kHz stereo Ogg Vorbis must decode (whole file into memory, in
# decode_sound_file) no slower than `oggdec` to /dev/null plus 150 ms.
# Best of 5 interleaved runs each, on the same file. Needs sox and oggenc (vorbis-tools).
set -euo pipefail
bench=${1:?usage: bench_ogg.sh BENCH_EXE WORKDIR}
work=${2:?usage: bench_ogg.sh BENCH_EXE WORKDIR}
mkdir -p "$work"
ogg="$work/four_minutes.ogg"
if [[ ! -s "$ogg" ]]; then
  # Music-like content (chords, noise, tremolo) so the encoder spends real bits.
  sox -n -r 44100 -c 2 -b 16 "$work/four_minutes.wav" \
    synth 240 pluck 220 pluck 277 pluck 330 brownnoise tremolo 3 40 remix 1,3 2,4 norm -3
  oggenc -Q -q 5 -o "$ogg" "$work/four_minutes.wav"
  rm -f "$work/four_minutes.wav"
fi

# Interleaved runs, so a burst of load elsewhere hits both sides alike; best of 5 each.
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
best_oggdec="" best_ours="" best_process=""
for _ in 1 2 3 4 5; do
  start=$(now_ms)
  oggdec -Q -o /dev/null "$ogg"
  ms=$(( $(now_ms) - start ))
  if [[ -z "$best_oggdec" || $ms -lt $best_oggdec ]]; then best_oggdec=$ms; fi

  start=$(now_ms)
  read -r decode_ms _ frames _ < <("$bench" "$ogg" 1)
  ms=$(( $(now_ms) - start ))
  if [[ -z "$best_process" || $ms -lt $best_process ]]; then best_process=$ms; fi
  decode_ms=${decode_ms%.*}
  if [[ -z "$best_ours" || $decode_ms -lt $best_ours ]]; then best_ours=$decode_ms; fi
done
ours=$best_ours
ours_ms=$best_ours
echo "4-minute Ogg ($(stat -c %s "$ogg") bytes, $frames frames): decode_sound_file ${ours} ms (${best_process} ms for the whole bench process), oggdec -o /dev/null ${best_oggdec} ms (best of 5 interleaved runs each)"
if (( frames < 240 * 44100 - 4096 || frames > 240 * 44100 + 4096 )); then
  echo "FAIL: expected about $((240 * 44100)) frames"; exit 1
fi
if (( ours_ms > best_oggdec + 150 )); then
  echo "FAIL: slower than oggdec + 150 ms"; exit 1
fi
echo "OK: within oggdec + 150 ms"
