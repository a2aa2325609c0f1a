#!/usr/bin/env bash
# check_includes.sh CXX ROOT — fails when a source or header of the programs'
# own logic (core/, music/, movie/, review/) reaches an SDL, FFmpeg, Ogg, Vorbis
# or Theora header, or when a platform file outside platform/sdl/ includes SDL
# (SDL audio's output, platform/audio/output_sdl.cpp, is the one exception).
# Each file is preprocessed on its own with only ROOT on the include path, as
# the core libraries are built: an SDL header is then not found at all, and
# the codec headers, which sit on the compiler's default path, show in the
# list of headers the file pulls in.
set -euo pipefail
cxx=${1:?usage: check_includes.sh CXX ROOT}
root=$(cd "${2:?usage: check_includes.sh CXX ROOT}" && pwd)
forbidden='/(SDL2?|libav[a-z]*|libsw[a-z]*|ogg|vorbis|theora)/'

failed=0
checked=0
for file in "$root"/core/* "$root"/music/* "$root"/movie/* "$root"/review/*; do
  case $file in *.cpp | *.h) ;; *) continue ;; esac
  checked=$((checked + 1))
  if ! deps=$("$cxx" -std=c++17 -I"$root" -x c++ -M "$file" 2>&1); then
    echo "FAIL: ${file#"$root"/} does not compile with only the core's include path:"
    echo "$deps" | grep -E 'error|fatal' | head -n 3
    failed=1
    continue
  fi
  # One header per line, and only those outside the project.
  outside=$(tr ' \\' '\n\n' <<<"$deps" | grep -v -e '^$' -e ':$' -e "^$root/" || true)
  if bad=$(grep -E "$forbidden" <<<"$outside"); then
    echo "FAIL: ${file#"$root"/} pulls in a platform library header:"
    echo "$bad" | head -n 3
    failed=1
  fi
done
(( checked > 0 )) || { echo "FAIL: no core sources found under $root"; exit 1; }

sdl_outside=$(cd "$root" && grep -rlE '^#include <SDL' platform --include='*.cpp' --include='*.h' |
  grep -v -e '^platform/sdl/' -e '^platform/audio/output_sdl\.cpp$' || true)
if [[ -n $sdl_outside ]]; then
  echo "FAIL: SDL included outside platform/sdl/:"
  echo "$sdl_outside"
  failed=1
fi
(( failed == 0 )) && echo "$checked core files include no SDL, FFmpeg, Ogg, Vorbis or Theora header; SDL only in platform/sdl/"
exit "$failed"
