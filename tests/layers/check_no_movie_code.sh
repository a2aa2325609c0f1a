#!/usr/bin/env bash
# check_no_movie_code.sh PROGRAM — fails when PROGRAM defines a function of the
# movie player or the movie decoders (movie_*, open_movie, play_movie,
# theora_*, ffmpeg_* except the FFmpeg sound reader ffmpeg_sound_*, which
# plays MP3 and compressed WAVE music): the music recorder must not carry them.
set -euo pipefail
program=${1:?usage: check_no_movie_code.sh PROGRAM}
symbols=$(nm --defined-only -C "$program")
[[ -n $symbols ]] || { echo "FAIL: no symbols in $program (stripped?)"; exit 1; }
if movie=$(grep -P '(^| |::)(movie_[a-z_]+|open_movie|play_movie|theora_[a-z_]+|ffmpeg_(?!sound_)[a-z_]+)\(' <<<"$symbols"); then
  echo "FAIL: $program carries movie code:"
  head -n 10 <<<"$movie"
  exit 1
fi
echo "$(basename "$program"): no movie code among $(wc -l <<<"$symbols") defined symbols"
