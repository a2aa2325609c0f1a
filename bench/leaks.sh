#!/bin/bash
# Leak check: whole runs of music_recorder and movie_recorder under valgrind memcheck on a private
# Xvfb, a Space press every two seconds, then Escape. Each program runs twice, a short run and one
# three times longer with three times the presses; a leak that grows with the run shows as more
# bytes lost in the longer one.
#
# Usage: bench/leaks.sh [SHORT_SECONDS [LONG_SECONDS]]      (defaults 20 and 60)
# Binaries: MUSIC_RECORDER / MOVIE_RECORDER, else build/music_recorder and build/movie_recorder
# (a RelWithDebInfo build gives readable stacks). Needs valgrind, Xvfb, xdotool and ffmpeg.
# Prints the leak summary of every run and one verdict per program; the full valgrind logs are
# kept when LEAKS_KEEP=1. bench/valgrind.supp names the leaks inside third-party libraries. Exits 1 when valgrind reports an error (a definite leak counts as one)
# or when the loss grows with the run.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
short=${1:-20}
long=${2:-$((short * 3))}
music_recorder=${MUSIC_RECORDER:-$root/build/music_recorder}
movie_recorder=${MOVIE_RECORDER:-$root/build/movie_recorder}
supp=$root/bench/valgrind.supp
press_every=2

for tool in valgrind Xvfb xdotool ffmpeg; do
  command -v "$tool" >/dev/null || { echo "leaks.sh: $tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d /tmp/leaks-XXXXXX)
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if [ "${LEAKS_KEEP:-0}" = 1 ]; then echo "logs kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A private X server on a display it picks itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do
  grep -q . "$work/display" 2>/dev/null && break
  sleep 0.1
done
display=:$(head -n 1 "$work/display")
[ "$display" != ":" ] || { echo "leaks.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 2; }

# Media that outlast the longer run.
media_seconds=$((long + 60))
ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$media_seconds" \
  -ac 2 -c:a libvorbis -q:a 4 -f ogg "$work/music.ogg"
ffmpeg -nostdin -loglevel error -y -f lavfi -i "color=c=blue:s=160x120:r=30:d=$media_seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$media_seconds" \
  -c:v wmv2 -b:v 500k -c:a wmav2 -ac 2 -ar 44100 -f asf "$work/movie.wmv"

# field NAME LOG: "bytes blocks" of one line of valgrind's leak summary (0 0 when absent).
field() {
  local line
  line=$(grep -E "==[0-9]+== +$1: " "$2" | tail -n 1 || true)
  if [ -z "$line" ]; then echo "0 0"; return; fi
  echo "$line" | sed -E 's/.*: ([0-9,]+) bytes in ([0-9,]+) blocks.*/\1 \2/; s/,//g'
}

# run LABEL BINARY MEDIA_FILE MEDIA_NAME SECONDS: one valgrind run; sets lost_bytes and errors.
run() {
  local label=$1 binary=$2 media=$3 media_name=$4 seconds=$5
  local dir=$work/$label-$seconds xdg=$work/xdg-$label-$seconds
  mkdir -p "$dir" && mkdir -m 700 "$xdg"
  ln "$media" "$dir/$media_name"
  local supp_option=()
  [ -f "$supp" ] && supp_option=("--suppressions=$supp")
  env -C "$dir" DISPLAY="$display" SDL_AUDIODRIVER=dummy XDG_RUNTIME_DIR="$xdg" RECORDER_TRACE=1 \
    valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect \
    --errors-for-leak-kinds=definite --num-callers=40 "${supp_option[@]}" --log-file="$dir/valgrind.txt" \
    "$binary" >"$dir/output.txt" 2>&1 &
  local pid=$!

  # The frame loop is running once the first frame has been presented.
  local waited=0
  until grep -qs "first frame presented" "$dir/output.txt"; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$waited" -ge 1200 ]; then
      echo "$label: never reached its frame loop; output:" >&2; cat "$dir/output.txt" >&2
      kill -KILL "$pid" 2>/dev/null || true
      exit 1
    fi
    sleep 0.1; waited=$((waited + 1))
  done
  local wid
  wid=$(DISPLAY=$display xdotool search --onlyvisible --pid "$pid" --name DxLib | head -n 1)
  DISPLAY=$display xdotool windowfocus --sync "$wid"

  local presses=0 start=$SECONDS
  while [ $((SECONDS - start)) -lt "$seconds" ]; do
    DISPLAY=$display xdotool keydown space; sleep 0.2; DISPLAY=$display xdotool keyup space
    presses=$((presses + 1))
    sleep $((press_every - 1)).8
  done
  DISPLAY=$display xdotool keydown Escape
  waited=0
  while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 1200 ]; do sleep 0.1; waited=$((waited + 1)); done
  DISPLAY=$display xdotool keyup Escape
  if kill -0 "$pid" 2>/dev/null; then
    echo "$label: still running two minutes after Escape" >&2
    kill -KILL "$pid"
  fi
  local status=0
  wait "$pid" || status=$?

  local log=$dir/valgrind.txt records
  records=$(grep -c $'\r$' "$dir/Normal_Easy.csv" || true)
  read -r def_bytes def_blocks < <(field "definitely lost" "$log")
  read -r ind_bytes ind_blocks < <(field "indirectly lost" "$log")
  read -r sup_bytes sup_blocks < <(field "suppressed" "$log")
  errors=$(grep -E "ERROR SUMMARY" "$log" | tail -n 1 | sed -E 's/.*ERROR SUMMARY: ([0-9,]+) errors.*/\1/; s/,//g')
  printf '%-15s %3d s: exit %d, %2d presses, %2d records; definitely lost %d bytes in %d blocks, ' \
    "$label" "$seconds" "$status" "$presses" "$records" "$def_bytes" "$def_blocks"
  printf 'indirectly lost %d bytes in %d blocks; %d errors; suppressed (third-party) %d bytes in %d blocks\n' \
    "$ind_bytes" "$ind_blocks" "$errors" "$sup_bytes" "$sup_blocks"
  lost_bytes=$((def_bytes + ind_bytes))
}

verdict=0
check() {
  local label=$1 binary=$2 media=$3 media_name=$4
  if [ ! -x "$binary" ]; then echo "$label: $binary is not built, skipped"; return; fi
  run "$label" "$binary" "$media" "$media_name" "$short"
  local short_lost=$lost_bytes short_errors=$errors
  run "$label" "$binary" "$media" "$media_name" "$long"
  local grows=no
  [ "$lost_bytes" -gt "$short_lost" ] && grows=yes
  echo "$label: lost ${short_lost} bytes in ${short} s, ${lost_bytes} bytes in ${long} s: grows with the run: $grows"
  if [ "$grows" = yes ] || [ "$short_errors" -gt 0 ] || [ "$errors" -gt 0 ]; then verdict=1; fi
}

echo "valgrind memcheck, a press every ${press_every} s, runs of ${short} s and ${long} s"
check music_recorder "$music_recorder" "$work/music.ogg" "音楽.ogg"
check movie_recorder "$movie_recorder" "$work/movie.wmv" "背景動画.wmv"
exit $verdict
