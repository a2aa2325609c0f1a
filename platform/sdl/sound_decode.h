// sound_decode.h — whole-file sound decoding, format found from the content.
//
// Readers, first that accepts wins (sound_decode.cpp has the table): RIFF
// WAVE with PCM data (chunk walk), RIFF WAVE in another encoding (FFmpeg),
// Ogg Vorbis (libvorbisfile over memory callbacks), MP3 (FFmpeg; a leading
// ID3v2 tag skipped, a trailing ID3v1 block left out). The result is
// interleaved signed 16-bit stereo at kMixRate. Never crashes on bad bytes:
// it returns false. Each reader is also usable block by block (sound_reader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

bool decode_sound_memory(const uint8_t* data, size_t size, std::vector<int16_t>& out);
bool decode_sound_file(const std::string& path, std::vector<int16_t>& out);  // false when missing, unreadable, empty or undecodable
// Reads a whole regular file (no FIFO, no directory, at most 2 GiB); false with the reason otherwise.
bool read_sound_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& why);
