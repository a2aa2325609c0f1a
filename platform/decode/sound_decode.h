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
// Opens a regular file (no FIFO, no directory, 1 byte to 2 GiB): its descriptor and size (close it), or
// false with the reason.
bool open_sound_file(const std::string& path, int& fd, size_t& size, std::string& why);
// Reads on from fd's position until `bytes` holds `size` bytes or the file ends; false with the reason
// on an error or when nothing at all was read.
bool read_sound_bytes(int fd, size_t size, std::vector<uint8_t>& bytes, std::string& why);
