// mixer.h — one SDL audio device and a small mixer in its callback.
//
// Every voice is interleaved signed 16-bit stereo at kMixRate. A clip voice
// plays a buffer held in memory (music); a stream voice plays what a decoder
// pushes into its ring buffer (movie sound). Positions are in sample frames
// and are the position heard: frames handed to the device minus those still
// queued ahead of the speaker, interpolated by the wall clock between
// callbacks. A stream voice counts only the frames it really had, so a
// decoder that falls behind stalls the position instead of running ahead.
// All functions are safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

constexpr int kMixRate = 44100;
constexpr int kMixChannels = 2;

int mixer_open();    // opens the device; without one (or with SDL's dummy driver) mixes silently in real time
void mixer_close();  // stops the device and drops every voice

int mixer_add_clip(std::shared_ptr<const std::vector<int16_t>> pcm);  // voice id >= 0, stopped at frame 0
int mixer_add_stream(int capacity_frames);                            // voice id >= 0, stopped, empty
void mixer_remove(int voice);

int mixer_stream_push(int voice, const int16_t* frames, int count);  // copies up to count frames; returns how many fit
int mixer_stream_free(int voice);                                   // frames that would fit now
void mixer_stream_finish(int voice);                                // no more data; the voice ends when drained

void mixer_play(int voice, bool from_start);
void mixer_stop(int voice);                       // keeps the heard position
bool mixer_is_playing(int voice);
int64_t mixer_heard_frames(int voice);            // position heard; clamped to the voice's length once ended
void mixer_seek(int voice, int64_t frame);        // clip voices; takes effect for the next play
