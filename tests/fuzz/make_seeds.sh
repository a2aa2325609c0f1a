#!/usr/bin/env bash
# make_seeds.sh OUT_DIR — a seed corpus for the fuzz targets: one tiny valid
# file of each kind the recorders open, made with the ffmpeg command-line tool.
# Sounds go to OUT_DIR/sound, movies to OUT_DIR/movie. Everything is kept as
# small as the format allows (0.2 s or less, 64 x 48 pixels, low sample rates)
# so the fuzzer spends its time in the parsers, not in decoding long streams;
# the largest file is under 8 KB.
set -euo pipefail
out=${1:?usage: make_seeds.sh OUT_DIR}
mkdir -p "$out/sound" "$out/movie"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y -fflags +bitexact "$@"; }
tone() { echo "sine=f=440:r=$1:d=0.2"; }
picture="testsrc=s=64x48:r=25:d=0.2"

cd "$out/sound"
ff -f lavfi -i "$(tone 8000)" -c:a pcm_s16le pcm16_mono.wav
ff -f lavfi -i "$(tone 44100)" -ac 2 -c:a pcm_s16le -t 0.02 pcm16_stereo_44100.wav
ff -f lavfi -i "$(tone 8000)" -ac 6 -c:a pcm_s16le -t 0.02 pcm16_5.1_extensible.wav
ff -f lavfi -i "$(tone 8000)" -c:a pcm_f64le -t 0.05 double_mono.wav
ff -f lavfi -i "$(tone 11025)" -ac 2 -c:a pcm_u8 -t 0.1 pcm8_stereo.wav
ff -f lavfi -i "$(tone 8000)" -c:a pcm_f32le -t 0.1 float_mono.wav
ff -f lavfi -i "$(tone 8000)" -c:a adpcm_ima_wav ima_adpcm.wav
ff -f lavfi -i "$(tone 8000)" -c:a adpcm_ms ms_adpcm.wav
ff -f lavfi -i "$(tone 8000)" -c:a pcm_mulaw mulaw.wav
ff -f lavfi -i "$(tone 8000)" -c:a libmp3lame -b:a 8k -f wav mp3_in.wav
ff -f lavfi -i "$(tone 8000)" -c:a libvorbis -q:a 0 vorbis.ogg
ff -f lavfi -i "$(tone 44100)" -ac 2 -c:a libvorbis -q:a 0 -t 0.1 vorbis_stereo_44100.ogg
ff -f lavfi -i "$(tone 8000)" -ac 6 -c:a libvorbis -t 0.1 vorbis_5.1.ogg
ff -f lavfi -i "$(tone 8000)" -c:a libmp3lame -b:a 8k -id3v2_version 0 -write_xing 0 plain.mp3
ff -f lavfi -i "$(tone 8000)" -c:a libmp3lame -b:a 8k -id3v2_version 3 -write_id3v1 1 \
   -metadata title=Seed -metadata artist=Fuzz tagged.mp3
ff -f lavfi -i "$(tone 16000)" -c:a mp2 -b:a 32k -f mp2 layer2.mp2

cd "$out/movie"
ff -f lavfi -i "$picture" -f lavfi -i "$(tone 22050)" \
   -c:v mpeg1video -q:v 20 -c:a mp2 -b:a 32k -f mpeg -packetsize 512 mpeg1.mpg
ff -f lavfi -i "$picture" -c:v mpeg2video -q:v 20 -f vob -packetsize 512 mpeg2_silent.mpg
ff -f lavfi -i "$picture" -f lavfi -i "$(tone 11025)" \
   -c:v wmv2 -q:v 20 -c:a wmav2 -b:a 24k -f asf -packet_size 1024 wmv2_wma.wmv
ff -f lavfi -i "$picture" -f lavfi -i "$(tone 8000)" \
   -c:v libtheora -q:v 0 -pix_fmt yuv420p -c:a libvorbis -q:a 0 -f ogg theora_vorbis.ogv
ff -f lavfi -i "$picture" -c:v libtheora -q:v 0 -pix_fmt yuv420p -f ogg theora_silent.ogv
# Theora's other chroma layouts, and a size that is no multiple of 16 (cropped from the coded frame).
ff -f lavfi -i "$picture" -c:v libtheora -q:v 0 -pix_fmt yuv444p -f ogg theora_444.ogv
ff -f lavfi -i "testsrc=s=60x44:r=25:d=0.2" -c:v libtheora -q:v 0 -pix_fmt yuv422p -f ogg theora_422_cropped.ogv
# Uncompressed BGR in AVI: pictures that go through the scaler.
ff -f lavfi -i "testsrc=s=16x12:r=25:d=0.12" -c:v rawvideo -pix_fmt bgr24 -f avi bgr_raw.avi
