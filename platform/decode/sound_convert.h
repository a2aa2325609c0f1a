// sound_convert.h — the one way sound of any shape becomes mixer sound.
//
// A SoundConverter takes audio of any channel count, sample format and rate
// and appends it to a vector as interleaved signed 16-bit stereo at
// kMixRate. The music readers (sound_*.cpp) and both movie backends
// (movie_ffmpeg.cpp, movie_theora.cpp) all go through it, so channel order,
// downmix, resampler and the accepted ranges are the same everywhere:
//   * s16 at kMixRate is copied (stereo) or duplicated (mono) directly;
//     everything else goes through libswresample.
//   * Mono goes to both channels at full level.
//   * More than two channels: libswresample's downmix for a known speaker
//     layout; without one (or one it cannot mix) even channels are averaged
//     into the left, odd ones into the right.
//   * A stream whose channels are not in FFmpeg's order (Vorbis) passes a
//     channel map: for each channel of the layout, the input channel that
//     holds it (vorbis_channel_order gives both).
//   * Rates kMinSoundRate..kMaxSoundRate, 1..kMaxSoundChannels channels.
// Usage: configure, push blocks, drain at the end (or before configuring
// again for a stream that changes shape). Not thread-safe: one owner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/decode/sound_report.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct SwrContext;

constexpr int kMinSoundRate = 1000;    // below this nothing is music; a header claiming it is damaged
constexpr int kMaxSoundRate = 768000;  // the highest rate any audio interface records at
constexpr int kMaxSoundChannels = 64;  // libswresample's limit

std::string av_error_text(int error);  // FFmpeg's text for an error code

// The layout a bare channel count means (Microsoft's speaker order, which is FFmpeg's native order).
AVChannelLayout default_channel_layout(int channels);
// Vorbis orders 3 to 8 channels its own way: the layout and the map to hand to configure. False for 1, 2
// or more than 8 channels (no map needed, or no layout known).
bool vorbis_channel_order(int channels, AVChannelLayout& layout, const int*& map);

class SoundConverter {
 public:
  // limit_frames: the most output frames this converter may ever produce (a longer sound fails).
  explicit SoundConverter(int64_t limit_frames = INT64_MAX) : limit_frames_(limit_frames) {}
  ~SoundConverter();
  SoundConverter(const SoundConverter&) = delete;
  SoundConverter& operator=(const SoundConverter&) = delete;

  // layout may be null (a bare channel count); channel_map may be null (channels in layout order).
  // Drains what an earlier configuration still holds into `out`.
  bool configure(int channels, int rate, AVSampleFormat fmt, const AVChannelLayout* layout, const int* channel_map,
                 std::vector<int16_t>& out, SoundReport& report);
  bool configured() const { return mode_ != Mode::kNone; }
  bool copies_stereo() const { return mode_ == Mode::kCopyStereo; }
  bool matches(int channels, int rate, AVSampleFormat fmt) const {
    return mode_ != Mode::kNone && channels == channels_ && rate == rate_ && fmt == fmt_;
  }
  int64_t produced_frames() const { return produced_; }
  bool room_for(int64_t frames, SoundReport& report) const;  // `frames` more stay within the limit
  void count_copied(int64_t frames) { produced_ += frames; }  // frames a caller wrote itself (copies_stereo)

  // planes: one pointer for interleaved formats, one per channel for planar ones.
  bool push(const uint8_t* const* planes, int frames, std::vector<int16_t>& out, SoundReport& report);
  // Hands out what the resampler still holds; configure again to take more.
  bool drain(std::vector<int16_t>& out, SoundReport& report);

 private:
  enum class Mode { kNone, kCopyStereo, kDuplicateMono, kResample };
  bool set_up_resampler(const AVChannelLayout& in, bool custom_matrix, const int* channel_map, SoundReport& report);
  int convert(const uint8_t* const* in, int frames, std::vector<int16_t>& out, SoundReport& report);

  int64_t limit_frames_;
  int64_t produced_ = 0;
  SwrContext* swr_ = nullptr;
  Mode mode_ = Mode::kNone;
  int channels_ = 0;
  int rate_ = 0;
  AVSampleFormat fmt_ = AV_SAMPLE_FMT_NONE;
  bool planar_ = false;
  int bytes_per_sample_ = 0;
};
