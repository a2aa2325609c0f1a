#!/usr/bin/env bash
# make_fixtures.sh OUTDIR — makes the sound-decoding test fixtures with the ffmpeg
# command-line tool: half a second of tone in each format the decoder reads.
# Run by CTest as the setup of the sound tests (see CMakeLists.txt); the small
# hostile inputs are built from bytes inside the tests themselves.
set -euo pipefail
out=${1:?usage: make_fixtures.sh OUTDIR}
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
# Left 440 Hz, right 660 Hz, so a swapped or merged channel shows.
stereo="aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t):s=44100:d=0.5"
mono() { echo "aevalsrc=0.5*sin(2*PI*1000*t):s=$1:d=0.5"; }
# 5.1 with a tone in front-right only (700 Hz) and one in the LFE only (50 Hz).
surround="aevalsrc=0|0.5*sin(2*PI*700*t)|0|0.5*sin(2*PI*50*t)|0|0:c=5.1:s=44100:d=0.5"

ff -f lavfi -i "$stereo" -c:a pcm_s16le pcm16_stereo_44100.wav
ff -f lavfi -i "$(mono 22050)" -c:a pcm_u8 pcm8_mono_22050.wav
ff -f lavfi -i "$(mono 22050)" -c:a adpcm_ima_wav ima_adpcm_mono_22050.wav
ff -f lavfi -i "$(mono 8000)" -c:a pcm_mulaw mulaw_mono_8000.wav
# Fixed, distinct stream serial numbers, so the files can be chained.
ogg="-fflags +bitexact -serial_offset"
ff -f lavfi -i "$stereo" -c:a libvorbis -q:a 3 -page_duration 100000 $ogg 100 vorbis_stereo_44100.ogg
ff -f lavfi -i "$(mono 48000)" -c:a libvorbis -q:a 3 $ogg 200 vorbis_mono_48000.ogg
ff -f lavfi -i "$surround" -c:a libvorbis -q:a 3 $ogg 300 vorbis_5.1_44100.ogg
# A chained Ogg: two logical streams one after the other, of different shapes.
cat vorbis_stereo_44100.ogg vorbis_mono_48000.ogg > vorbis_chained.ogg
ff -f lavfi -i "$stereo" -c:a libmp3lame -b:a 128k -id3v2_version 0 mp3_stereo_44100.mp3
ff -f lavfi -i "$(mono 22050)" -c:a libmp3lame -b:a 64k -id3v2_version 0 mp3_mono_22050.mp3
ff -f lavfi -i "$stereo" -c:a libmp3lame -b:a 128k -id3v2_version 3 -write_id3v1 1 \
   -metadata title="Tone" -metadata artist="Fixture" mp3_tagged.mp3
# MP3 data under an Ogg name (and a Japanese one): the content decides.
cp mp3_stereo_44100.mp3 "音楽.ogg"
# Twelve seconds, longer than what a load decodes before it returns: the rest comes from the
# decoding thread. The cut Ogg ends in the middle of a page, as a file damaged half-way.
long="aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t):s=44100:d=12"
ff -f lavfi -i "$long" -c:a pcm_s16le long_pcm16.wav
ff -f lavfi -i "$long" -c:a libvorbis -q:a 3 $ogg 400 long_vorbis.ogg
ff -f lavfi -i "$long" -c:a libmp3lame -b:a 128k -id3v2_version 0 long_mp3.mp3
head -c $(( $(stat -c %s long_vorbis.ogg) * 6 / 10 + 77 )) long_vorbis.ogg > long_vorbis_cut.ogg
touch fixtures.stamp
