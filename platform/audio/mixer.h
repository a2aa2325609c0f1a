// mixer.h — a small mixer of our own, played through the sound server, SDL
// audio, or silently in real time (output.h).
//
// Every voice is interleaved signed 16-bit stereo at kMixRate. A clip voice
// plays a buffer held in memory (music); a stream voice plays what a decoder
// pushes into its ring buffer (movie sound). Positions are in sample frames
// and are the position heard: the voice frame at the speaker now, by the
// output's own clock (the sound server's stream time, which counts its buffer
// and the sink's latency; or the callbacks' timing). A stream voice counts
// only the frames it really had, so a decoder that falls behind stalls the
// position instead of running ahead.
//
// Threads: mixer_open and mixer_close on the main thread only, while no
// other thread uses the mixer (close movies first). Every other function is
// safe from any thread between them. None waits, except mixer_play of a clip
// from its beginning and mixer_wait_until_started (see there): never call
// those holding a lock that the decoding or audio threads take.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/decode/pcm_format.h"  // kMixRate, kMixChannels


int mixer_open();    // the sound server, else SDL audio, else silence in real time (SDL_AUDIODRIVER=dummy: silence)
void mixer_close();  // stops the output and forgets every voice and all timing: the next open starts afresh

int mixer_add_clip(std::shared_ptr<const std::vector<int16_t>> pcm);  // voice id >= 0, stopped at frame 0
struct GrowingPcm;
int mixer_add_growing_clip(std::shared_ptr<const GrowingPcm> pcm);  // a clip its decoder still fills (growing_pcm.h)
int mixer_add_stream(int capacity_frames);                            // voice id >= 0, stopped, empty
void mixer_remove(int voice);

int mixer_stream_push(int voice, const int16_t* frames, int count);  // copies up to count frames; returns how many fit
int mixer_stream_free(int voice);                                   // frames that would fit now
void mixer_stream_finish(int voice);                                // no more data; the voice ends when drained

// Clip from its beginning: returns once its first frame is heard (the first
// play also waits for the stream to start; both bounded, 2.5 s in all).
// Clip from its position: returns at once, heard from there from now on.
// Stream: returns at once; heard from its first frame once that reaches the speaker.
void mixer_play(int voice, bool from_start);
// Returns once the output plays (bounded, 2 s; at once after the first time). A
// stream voice started before then would be heard late while its clock stands still.
void mixer_wait_until_started();
void mixer_stop(int voice);                       // keeps the heard position
bool mixer_is_playing(int voice);
int64_t mixer_heard_frames(int voice);            // position heard; clamped to the voice's length once ended
void mixer_seek(int voice, int64_t frame);        // clip voices; takes effect for the next play
