// sound_convert.cpp — SoundConverter and the channel layouts it works with.
// The behaviour is described in sound_convert.h.
#include "platform/decode/sound_convert.h"

extern "C" {
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/decode/ffmpeg_dl.h"
#include "platform/decode/pcm_format.h"

static_assert(kMixChannels == 2, "the converter produces stereo");

namespace {

constexpr int kSliceFrames = 32768;  // input frames handed to libswresample at once: bounds each output block
constexpr int kMaxDrainTurns = 64;   // libswresample hands out its delay in a few calls; this only bounds a bug

}  // namespace

std::string av_error_text(int error) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, buffer, sizeof buffer);
  return buffer;
}

AVChannelLayout default_channel_layout(int channels) {
  AVChannelLayout layout{};
  uint64_t mask = 0;
  switch (channels) {
    case 1: mask = AV_CH_LAYOUT_MONO; break;
    case 2: mask = AV_CH_LAYOUT_STEREO; break;
    case 3: mask = AV_CH_LAYOUT_SURROUND; break;
    case 4: mask = AV_CH_LAYOUT_QUAD; break;
    case 5: mask = AV_CH_LAYOUT_5POINT0_BACK; break;
    case 6: mask = AV_CH_LAYOUT_5POINT1_BACK; break;
    case 7: mask = AV_CH_LAYOUT_6POINT1; break;
    case 8: mask = AV_CH_LAYOUT_7POINT1; break;
    default: break;
  }
  if (mask != 0) {
    av_channel_layout_from_mask(&layout, mask);
  } else {
    layout.order = AV_CHANNEL_ORDER_UNSPEC;
    layout.nb_channels = channels;
  }
  return layout;
}

bool vorbis_channel_order(int channels, AVChannelLayout& layout, const int*& map) {
  // Vorbis's own channel order for each count, as indexes per channel of FFmpeg's layout.
  static const int k3[] = {0, 2, 1};              // L C R
  static const int k4[] = {0, 1, 2, 3};           // L R BL BR
  static const int k5[] = {0, 2, 1, 3, 4};        // L C R BL BR
  static const int k6[] = {0, 2, 1, 5, 3, 4};     // L C R BL BR LFE
  static const int k7[] = {0, 2, 1, 6, 5, 3, 4};  // L C R SL SR BC LFE
  static const int k8[] = {0, 2, 1, 7, 5, 6, 3, 4};  // L C R SL SR BL BR LFE
  map = nullptr;
  switch (channels) {
    case 3: map = k3; break;
    case 4: map = k4; break;
    case 5: map = k5; break;
    case 6: map = k6; break;
    case 7: map = k7; break;
    case 8: map = k8; break;
    default: return false;  // `layout` left alone: no FFmpeg call for mono and stereo (ffmpeg_dl.h)
  }
  std::string no_ffmpeg;  // the converter, which needs FFmpeg for these too, tells why
  if (!ffmpeg_dl::ready(no_ffmpeg)) {
    map = nullptr;
    return false;
  }
  layout = default_channel_layout(channels);
  return true;
}

SoundConverter::~SoundConverter() {
  if (swr_) swr_free(&swr_);  // only when there is one: a copying converter never loads libswresample (ffmpeg_dl.h)
}

bool SoundConverter::configure(int channels, int rate, AVSampleFormat fmt, const AVChannelLayout* layout,
                               const int* channel_map, std::vector<int16_t>& out, SoundReport& report) {
  if (mode_ != Mode::kNone && !drain(out, report)) return false;
  mode_ = Mode::kNone;
  if (channels < 1 || channels > kMaxSoundChannels)
    return sound_fail(report, sound_format("unsupported channel count %d", channels));
  if (rate < kMinSoundRate || rate > kMaxSoundRate)
    return sound_fail(report, sound_format("unsupported sample rate %d Hz", rate));
  channels_ = channels;
  rate_ = rate;
  fmt_ = fmt;
  // Decided before any FFmpeg call: the common case (Ogg Vorbis, PCM WAVE at 44.1 kHz) then never loads FFmpeg.
  if (rate == kMixRate && fmt == AV_SAMPLE_FMT_S16 && channels <= 2 && !channel_map) {
    planar_ = false;
    bytes_per_sample_ = 2;
    mode_ = channels == 2 ? Mode::kCopyStereo : Mode::kDuplicateMono;
    return true;
  }
  std::string why;
  if (!ffmpeg_dl::ready(why)) return sound_fail(report, why);
  if (fmt <= AV_SAMPLE_FMT_NONE || fmt >= AV_SAMPLE_FMT_NB || av_get_bytes_per_sample(fmt) <= 0)
    return sound_fail(report, "unsupported sample format");
  planar_ = av_sample_fmt_is_planar(fmt) != 0;
  bytes_per_sample_ = av_get_bytes_per_sample(fmt);

  AVChannelLayout in{};
  if (channels > 2 && layout && layout->nb_channels == channels && layout->order == AV_CHANNEL_ORDER_NATIVE) {
    av_channel_layout_copy(&in, layout);
  } else {
    in = default_channel_layout(channels);
  }
  // Mono, and layouts libswresample does not know how to downmix, use our own matrix.
  bool ok = in.order == AV_CHANNEL_ORDER_NATIVE && channels > 1 && set_up_resampler(in, false, channel_map, report);
  if (!ok) {
    AVChannelLayout plain{};
    plain.order = AV_CHANNEL_ORDER_UNSPEC;
    plain.nb_channels = channels;
    if (channels <= 2) av_channel_layout_default(&plain, channels);
    report.why.clear();
    ok = set_up_resampler(plain, true, channel_map, report);
  }
  av_channel_layout_uninit(&in);
  if (!ok) return false;
  mode_ = Mode::kResample;
  return true;
}

bool SoundConverter::room_for(int64_t frames, SoundReport& report) const {
  if (produced_ + frames > limit_frames_)
    return sound_fail(report, sound_format("longer than the limit of %d minutes",
                                           static_cast<int>(limit_frames_ / kMixRate / 60)));
  return true;
}

bool SoundConverter::push(const uint8_t* const* planes, int frames, std::vector<int16_t>& out, SoundReport& report) {
  if (frames <= 0) return true;
  const size_t old = out.size();
  switch (mode_) {
    case Mode::kNone:
      return sound_fail(report, "internal error: audio before its format");
    case Mode::kCopyStereo:
      if (!room_for(frames, report)) return false;
      out.resize(old + 2 * static_cast<size_t>(frames));
      std::memcpy(out.data() + old, planes[0], 4 * static_cast<size_t>(frames));
      produced_ += frames;
      return true;
    case Mode::kDuplicateMono: {
      if (!room_for(frames, report)) return false;
      out.resize(old + 2 * static_cast<size_t>(frames));
      int16_t* dst = out.data() + old;
      for (int i = 0; i < frames; ++i) {
        int16_t sample;
        std::memcpy(&sample, planes[0] + 2 * static_cast<size_t>(i), 2);
        dst[2 * i] = dst[2 * i + 1] = sample;
      }
      produced_ += frames;
      return true;
    }
    case Mode::kResample:
      break;
  }
  const int plane_count = planar_ ? channels_ : 1;
  const size_t frame_stride = planar_ ? bytes_per_sample_ : static_cast<size_t>(bytes_per_sample_) * channels_;
  std::vector<const uint8_t*> slice(plane_count);
  for (int done = 0; done < frames;) {
    const int count = std::min(frames - done, kSliceFrames);
    for (int p = 0; p < plane_count; ++p) slice[p] = planes[p] + frame_stride * done;
    if (convert(slice.data(), count, out, report) < 0) return false;
    done += count;
  }
  return true;
}

bool SoundConverter::drain(std::vector<int16_t>& out, SoundReport& report) {
  if (mode_ == Mode::kResample) {
    for (int i = 0; i < kMaxDrainTurns; ++i) {
      const int got = convert(nullptr, 0, out, report);
      if (got < 0) return false;
      if (got == 0) break;
    }
  }
  mode_ = Mode::kNone;
  return true;
}

bool SoundConverter::set_up_resampler(const AVChannelLayout& in, bool custom_matrix, const int* channel_map,
                                      SoundReport& report) {
  const int channels = in.nb_channels;
  AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_STEREO;
  AVChannelLayout in_layout = in;  // native or unspecified order: nothing owned, a plain copy is right
  swr_free(&swr_);
  int error =
      swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_S16, kMixRate, &in_layout, fmt_, rate_, 0, nullptr);
  if (error < 0 || !swr_) return sound_fail(report, "cannot set up the resampler: " + av_error_text(error));
  if (custom_matrix) {
    std::vector<double> matrix(2 * static_cast<size_t>(channels), 0.0);
    if (channels == 1) {
      matrix[0] = matrix[1] = 1.0;
    } else {
      const int left_count = (channels + 1) / 2, right_count = channels / 2;
      for (int c = 0; c < channels; ++c) {
        if (c % 2 == 0)
          matrix[c] = 1.0 / left_count;
        else
          matrix[channels + c] = 1.0 / right_count;
      }
    }
    error = swr_set_matrix(swr_, matrix.data(), channels);
    if (error < 0) return sound_fail(report, "cannot set up the channel mix: " + av_error_text(error));
  }
  if (channel_map) {
    error = swr_set_channel_mapping(swr_, channel_map);
    if (error < 0) return sound_fail(report, "cannot set up the channel order: " + av_error_text(error));
  }
  error = swr_init(swr_);
  if (error < 0) return sound_fail(report, "cannot set up the resampler: " + av_error_text(error));
  return true;
}

// Returns the number of frames produced, or -1.
int SoundConverter::convert(const uint8_t* const* in, int frames, std::vector<int16_t>& out, SoundReport& report) {
  const int room = swr_get_out_samples(swr_, frames);
  if (room < 0) return sound_fail(report, "resampler failure: " + av_error_text(room)), -1;
  if (room == 0 && in == nullptr) return 0;
  // One slice may pass the limit by its own output (bounded: kSliceFrames
  // times the rate ratio); the check after the conversion stops there.
  const size_t old = out.size();
  out.resize(old + 2 * static_cast<size_t>(room) + 2);
  uint8_t* dst = reinterpret_cast<uint8_t*>(out.data() + old);
  const int got = swr_convert(swr_, &dst, room, const_cast<const uint8_t**>(in), frames);
  if (got < 0) {
    out.resize(old);
    return sound_fail(report, "resampler failure: " + av_error_text(got)), -1;
  }
  out.resize(old + 2 * static_cast<size_t>(got));
  produced_ += got;
  if (!room_for(0, report)) return -1;
  return got;
}
