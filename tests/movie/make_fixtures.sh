#!/usr/bin/env bash
# Makes the small movies the movie tests play, into the folder given.
#
# Most are red for their first second and blue for their second, so a test
# can tell from a pixel where playback is. Their sound is silent for the
# first second and a 440 Hz tone in the second, so it shows whether sound
# and picture line up.
set -euo pipefail
out=${1:?usage: make_fixtures.sh OUT_DIR}
mkdir -p "$out"
cd "$out"

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
red_then_blue() { echo "color=c=red:s=$1:r=25:d=2,drawbox=c=blue:t=fill:enable='gte(t,1)'"; }
tone() { echo "aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0):s=$1:d=2"; }

# MPEG-1 system stream with MP2 sound.
ff -f lavfi -i "$(red_then_blue 320x240)" -f lavfi -i "$(tone 44100)" \
   -c:v mpeg1video -q:v 4 -c:a mp2 -b:a 128k -ac 2 -f mpeg red_blue.mpg
# MPEG-2 program stream (DVD style) at the window's own size.
ff -f lavfi -i "$(red_then_blue 640x480)" -f lavfi -i "$(tone 48000)" \
   -c:v mpeg2video -q:v 4 -c:a mp2 -b:a 128k -f vob red_blue_mpeg2.mpg
# High-definition frames, handed out at the window's size: H.264 in MP4 under
# an .mpg name (as users' files come), and MPEG-2, which decodes at half size,
# with two B pictures (predicted from, never predicted from) between others.
ff -f lavfi -i "$(red_then_blue 1920x1080)" -f lavfi -i "$(tone 48000)" \
   -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -f mp4 red_blue_1080_h264.mpg
ff -f lavfi -i "$(red_then_blue 1920x1080)" -f lavfi -i "$(tone 48000)" \
   -c:v mpeg2video -q:v 4 -bf 2 -c:a mp2 -b:a 128k -f vob red_blue_1080_mpeg2.mpg
# WMV2 with WMA sound in ASF; the sound at 22050 Hz has to be resampled.
ff -f lavfi -i "$(red_then_blue 320x240)" -f lavfi -i "$(tone 22050)" \
   -c:v wmv2 -q:v 4 -c:a wmav2 -b:a 64k -ac 2 -f asf red_blue.wmv
# WMV1 (Windows Media Video 7) with WMA version 1 sound.
ff -f lavfi -i "$(red_then_blue 320x240)" -f lavfi -i "$(tone 44100)" \
   -c:v wmv1 -q:v 4 -c:a wmav1 -b:a 64k -ac 2 -f asf red_blue_wmv1.wmv
# Ogg Theora with mono Vorbis sound at 22050 Hz, QCIF.
ff -f lavfi -i "$(red_then_blue 176x144)" -f lavfi -i "$(tone 22050)" \
   -c:v libtheora -q:v 7 -c:a libvorbis -ac 1 -f ogg red_blue.ogv
# Ogg Theora under a WMV name: the decoder is chosen by content.
ff -f lavfi -i "$(red_then_blue 160x120)" -f lavfi -i "$(tone 44100)" \
   -c:v libtheora -q:v 7 -c:a libvorbis -ac 2 -f ogg ogg_named.wmv
cp ogg_named.wmv 背景動画.wmv
# A still test pattern at the window's own size, over in 0.4 s: every pixel tells where it is.
ff -f lavfi -i "testsrc=s=640x480:r=25:d=0.4" -c:v mpeg1video -q:v 2 -f mpeg pattern.mpg
# No sound at all.
ff -f lavfi -i "$(red_then_blue 352x288)" -c:v mpeg1video -q:v 4 -f mpeg silent.mpg
ff -f lavfi -i "$(red_then_blue 176x144)" -c:v libtheora -q:v 7 -f ogg silent.ogv
# A size that is no multiple of 16: Theora codes 208x160 and crops. A
# 6-row green band along the top shows whether the crop is taken from the
# right corner.
ff -f lavfi -i "color=c=red:s=200x150:r=25:d=1,drawbox=c=green:t=fill:x=0:y=0:w=200:h=6" \
   -c:v libtheora -q:v 9 -f ogg cropped.ogv

# 5.1 Vorbis sound, each channel its own tone: front left 300 Hz, front
# right 500, centre 700, LFE 100, back left 900, back right 1100 (FFmpeg's
# 5.1 order; the Vorbis encoder stores them in Vorbis order, centre second).
# In Ogg for the Theora backend, in Matroska for the FFmpeg one.
six_tones="aevalsrc=0.3*sin(2*PI*300*t)|0.3*sin(2*PI*500*t)|0.3*sin(2*PI*700*t)|0.3*sin(2*PI*100*t)|0.3*sin(2*PI*900*t)|0.3*sin(2*PI*1100*t):c=5.1:s=48000:d=1"
ff -f lavfi -i "color=c=red:s=64x48:r=25:d=1" -f lavfi -i "$six_tones" \
   -c:v libtheora -q:v 5 -c:a libvorbis -f ogg surround_51.ogv
ff -f lavfi -i "color=c=red:s=64x48:r=25:d=1" -f lavfi -i "$six_tones" \
   -c:v libtheora -q:v 5 -c:a libvorbis -f matroska surround_51.mkv

# Sound without pictures.
ff -f lavfi -i "$(tone 44100)" -c:a libvorbis -f ogg sound_only.ogg
ff -f lavfi -i "$(tone 44100)" -c:a pcm_s16le -f wav sound_only.wav

# Cut short: in the middle of the pictures, and inside the headers.
half() { head -c $(( $(stat -c %s "$1") / 2 )) "$1"; }
half red_blue.mpg > truncated.mpg
# A busy picture so that most of the Ogg file is video data, not headers.
ff -f lavfi -i "testsrc=s=176x144:r=25:d=2" -f lavfi -i "$(tone 44100)" \
   -c:v libtheora -q:v 7 -c:a libvorbis -f ogg busy.ogv
half busy.ogv > truncated.ogv
head -c 100 red_blue.ogv > truncated_headers.ogv
head -c 300 red_blue.wmv > truncated_headers.wmv
: > empty.mpg
