// sound_stream.h — a sound decoded ahead while it plays.
//
// sound_stream_start takes a file's bytes and the reader opened on them,
// decodes the first few seconds at once (all of a short sound) and returns;
// a thread of its own decodes the rest into the same GrowingPcm, far faster
// than it plays. A failure in that first part fails the start, with the
// reason; damage found later ends the sound there (one line on stderr), as a
// whole-file decode keeps what decoded before the damage.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/growing_pcm.h"
#include "platform/decode/sound_reader.h"

struct SoundStream;
struct SoundStreamDeleter {
  void operator()(SoundStream* stream) const;  // stops the decoding thread, frees all but the samples the mixer holds
};
using SoundStreamPtr = std::unique_ptr<SoundStream, SoundStreamDeleter>;

constexpr int64_t kFirstPartFrames = int64_t{kMixRate} * 4;  // decoded before the start returns

// Owns `state` from here on (closes it on failure too). `name` is what stderr lines call the sound.
// Null with report.why when the first part does not decode.
SoundStreamPtr sound_stream_start(std::vector<uint8_t> bytes, const SoundReader& reader, void* state,
                                  const SoundInfo& info, const std::string& name, SoundReport& report);
std::shared_ptr<const GrowingPcm> sound_stream_pcm(const SoundStream& stream);
// Waits until `frame` is decoded or decoding has ended, at most timeout_ns; true when it is there.
bool sound_stream_wait_for(SoundStream& stream, int64_t frame, int64_t timeout_ns);

// Opens the file and its reader (the first that takes the bytes): the lines
// and reasons decode_sound_file gives. Null with one stderr line when not.
SoundStreamPtr sound_stream_open_file(const std::string& path);

// sound_handles.cpp: a handle for a started stream, as load_sound gives (-1 when the mixer refuses it).
int add_sound_stream(SoundStreamPtr stream);
