// pcm_sound.h — sounds the program holds as samples: decoded whole, changed, then played.
//
// Samples are interleaved signed 16-bit stereo at kPcmRate. A voice plays a
// buffer through the same mixer as load_sound; positions are in sample
// frames and are the position heard. A stream voice plays what is pushed
// into it (made on the fly, such as slowed-down music).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

constexpr int kPcmRate = 44100;
constexpr int kPcmChannels = 2;
using PcmBuffer = std::vector<int16_t>;

bool decode_sound_pcm(const char* file_name, PcmBuffer& out);        // found and decoded as load_sound does; false when missing or undecodable
bool decode_movie_sound_pcm(const char* file_name, PcmBuffer& out);  // a movie's sound track, found as open_movie does; false without one

int pcm_voice_create(std::shared_ptr<const PcmBuffer> pcm);  // voice >= 0, stopped at frame 0; -1 on failure
void pcm_voice_play(int voice, bool from_start);             // from the current position unless from_start
void pcm_voice_stop(int voice);                              // keeps the heard position
void pcm_voice_seek(int voice, int64_t frame);               // a stopped voice; the next play starts there
bool pcm_voice_playing(int voice);
int64_t pcm_voice_heard_frame(int voice);                    // -1 for a bad voice
void pcm_voice_release(int voice);
