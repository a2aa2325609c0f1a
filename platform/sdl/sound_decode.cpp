// sound_decode.cpp — whole-file sound decoding, format found from the content.
//
// Readers, in order; the first that recognises the bytes decides:
//   1. RIFF WAVE with integer PCM (8/16/24/32-bit) or 32/64-bit float data:
//      our own chunk walk, then straight copy or libswresample.
//   2. RIFF WAVE in any other encoding (ADPCM, mu-law, a-law, MP3-in-WAV, ...):
//      FFmpeg with the "wav" demuxer forced.
//   3. Ogg Vorbis: libvorbisfile over memory callbacks; 44100 Hz stereo is
//      decoded by ov_read straight into the output. Chained files (several
//      streams in a row, each of any shape) play link after link.
//   4. MP3 (MPEG audio layer I-III): leading ID3v2 tags and a trailing
//      128-byte ID3v1 block are cut off, the rest must start with real MPEG
//      audio frames (three chained frame headers, or a chain that runs to the
//      end of a short file), then FFmpeg with the "mp3" demuxer forced.
//
// Choices made here:
//   * Damaged or cut files: a WAVE "data" chunk that claims more bytes than
//     the file holds (streaming writers put 0xFFFFFFFF there, a recorder that
//     died leaves it short, a hostile file claims 4 GiB) is decoded up to the
//     last whole sample frame that is really there, with a warning. The same
//     goes for an Ogg or MP3 cut inside its audio (neither format keeps a
//     reliable total length to compare with). A file cut inside its headers,
//     or one from which no audio comes out at all, fails.
//   * The result is limited to kMaxOutputFrames (one hour at 44100 Hz,
//     about 635 MB); a longer sound fails rather than exhausting memory.
//   * decode_sound_memory is silent; decode_sound_file prints one line on
//     stderr when it fails (and one when it succeeded with a warning).
//   * FFmpeg's own logging is switched off for the whole process
//     (av_log_set_level(AV_LOG_QUIET)) the first time a sound is decoded.
//   * Little-endian hosts only: WAVE samples are handed to libswresample in
//     place and ov_read writes host-order samples.
//
// Every size read from the data is checked against the bytes really there,
// every loop is bounded by the input size, and no exception leaves this file.

#include "sound_decode.h"

#include "mixer.h"  // kMixRate, kMixChannels only
#include "system.h"  // open_read_only

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}
#include <vorbis/vorbisfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "sound_decode.cpp reads WAVE samples in place: little-endian hosts only");
static_assert(kMixChannels == 2, "the decoders produce stereo");

namespace {

constexpr int kMinRate = 1000;
constexpr int kMaxRate = 768000;
constexpr int kMaxChannels = 64;  // libswresample's limit
constexpr int64_t kMaxOutputFrames = int64_t{kMixRate} * 60 * 60;
constexpr size_t kMaxFileBytes = size_t{1} << 31;
constexpr int kSliceFrames = 32768;  // input frames handed to libswresample at once

// ---------------------------------------------------------------------------
// Outcome of a decode: why it failed, or a warning about what was kept.

struct Report {
  std::string why;
  std::string warning;
};

bool fail(Report& report, std::string why) {
  report.why = std::move(why);
  return false;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buffer[512];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buffer, sizeof buffer, fmt, args);
  va_end(args);
  return buffer;
}

std::string av_error_text(int error) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, buffer, sizeof buffer);
  return buffer;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void quiet_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// The channel layout a WAVE or FFmpeg stream means by a bare channel count
// (Microsoft's default speaker order, which is FFmpeg's native order).
AVChannelLayout default_layout(int channels) {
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

// ---------------------------------------------------------------------------
// StereoSink: appends audio of any shape to the output as s16 stereo at
// kMixRate. s16 at kMixRate is copied (stereo) or duplicated (mono) directly;
// everything else goes through libswresample. Mono is always duplicated to
// both channels at full level; more than two channels are downmixed by
// libswresample's matrix for known speaker layouts, or averaged (even
// channels left, odd channels right) when the layout is unknown or one
// libswresample cannot mix.

class StereoSink {
 public:
  explicit StereoSink(std::vector<int16_t>& out) : out_(out) {}
  ~StereoSink() { swr_free(&swr_); }
  StereoSink(const StereoSink&) = delete;
  StereoSink& operator=(const StereoSink&) = delete;

  // layout may be null (a bare channel count); channel_map (may be null)
  // gives, for each channel of layout order, the input channel that holds it.
  bool configure(int channels, int rate, AVSampleFormat fmt, const AVChannelLayout* layout,
                 const int* channel_map, Report& report) {
    if (mode_ != Mode::kNone && !drain(report)) return false;
    mode_ = Mode::kNone;
    if (channels < 1 || channels > kMaxChannels)
      return fail(report, format("unsupported channel count %d", channels));
    if (rate < kMinRate || rate > kMaxRate)
      return fail(report, format("unsupported sample rate %d Hz", rate));
    if (fmt <= AV_SAMPLE_FMT_NONE || fmt >= AV_SAMPLE_FMT_NB || av_get_bytes_per_sample(fmt) <= 0)
      return fail(report, "unsupported sample format");
    channels_ = channels;
    rate_ = rate;
    fmt_ = fmt;
    planar_ = av_sample_fmt_is_planar(fmt) != 0;
    bytes_per_sample_ = av_get_bytes_per_sample(fmt);
    if (rate == kMixRate && fmt == AV_SAMPLE_FMT_S16 && channels <= 2) {
      mode_ = channels == 2 ? Mode::kCopyStereo : Mode::kDuplicateMono;
      return true;
    }

    AVChannelLayout in{};
    if (channels > 2 && layout && layout->nb_channels == channels &&
        layout->order == AV_CHANNEL_ORDER_NATIVE) {
      av_channel_layout_copy(&in, layout);
    } else {
      in = default_layout(channels);
    }
    // Mono, and layouts libswresample does not know how to downmix, use our
    // own matrix (see the class comment).
    bool ok = in.order == AV_CHANNEL_ORDER_NATIVE && channels > 1 &&
              set_up_resampler(in, fmt, rate, false, channel_map, report);
    if (!ok) {
      AVChannelLayout plain{};
      plain.order = AV_CHANNEL_ORDER_UNSPEC;
      plain.nb_channels = channels;
      if (channels <= 2) av_channel_layout_default(&plain, channels);
      report.why.clear();
      ok = set_up_resampler(plain, fmt, rate, true, channel_map, report);
    }
    av_channel_layout_uninit(&in);
    if (!ok) return false;
    mode_ = Mode::kResample;
    return true;
  }

  bool configured() const { return mode_ != Mode::kNone; }
  bool copies_stereo() const { return mode_ == Mode::kCopyStereo; }
  bool matches(int channels, int rate, AVSampleFormat fmt) const {
    return mode_ != Mode::kNone && channels == channels_ && rate == rate_ && fmt == fmt_;
  }

  // Checks that `frames` more output frames stay within the limit.
  bool room_for(int64_t frames, Report& report) const {
    if (static_cast<int64_t>(out_.size() / 2) + frames > kMaxOutputFrames)
      return fail(report, format("longer than the limit of %d minutes", int(kMaxOutputFrames / kMixRate / 60)));
    return true;
  }

  // planes: one pointer for interleaved formats, one per channel for planar ones.
  bool push(const uint8_t* const* planes, int frames, Report& report) {
    if (frames <= 0) return true;
    const size_t old = out_.size();
    switch (mode_) {
      case Mode::kNone:
        return fail(report, "internal error: audio before its format");
      case Mode::kCopyStereo:
        if (!room_for(frames, report)) return false;
        out_.resize(old + 2 * static_cast<size_t>(frames));
        std::memcpy(out_.data() + old, planes[0], 4 * static_cast<size_t>(frames));
        return true;
      case Mode::kDuplicateMono: {
        if (!room_for(frames, report)) return false;
        out_.resize(old + 2 * static_cast<size_t>(frames));
        int16_t* dst = out_.data() + old;
        const uint8_t* src = planes[0];
        for (int i = 0; i < frames; ++i) {
          int16_t sample;
          std::memcpy(&sample, src + 2 * static_cast<size_t>(i), 2);
          dst[2 * i] = dst[2 * i + 1] = sample;
        }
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
      if (!convert(slice.data(), count, report)) return false;
      done += count;
    }
    return true;
  }

  // Drains what the resampler still holds; the sink must be configured again to take more.
  bool drain(Report& report) {
    if (mode_ == Mode::kResample) {
      for (int i = 0; i < 64; ++i) {
        const int got = convert_raw(nullptr, 0, report);
        if (got < 0) return false;
        if (got == 0) break;
      }
    }
    mode_ = Mode::kNone;
    return true;
  }

 private:
  enum class Mode { kNone, kCopyStereo, kDuplicateMono, kResample };

  bool set_up_resampler(const AVChannelLayout& in, AVSampleFormat fmt, int rate, bool custom_matrix,
                        const int* channel_map, Report& report) {
    const int channels = in.nb_channels;
    AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout in_layout = in;  // native or unspecified order: nothing owned, a plain copy is right
    swr_free(&swr_);
    int error = swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_S16, kMixRate, &in_layout, fmt, rate, 0,
                                    nullptr);
    if (error < 0 || !swr_) return fail(report, "cannot set up the resampler: " + av_error_text(error));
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
      if (error < 0) return fail(report, "cannot set up the channel mix: " + av_error_text(error));
    }
    if (channel_map) {
      error = swr_set_channel_mapping(swr_, channel_map);
      if (error < 0) return fail(report, "cannot set up the channel order: " + av_error_text(error));
    }
    error = swr_init(swr_);
    if (error < 0) return fail(report, "cannot set up the resampler: " + av_error_text(error));
    return true;
  }

  bool convert(const uint8_t* const* in, int frames, Report& report) {
    return convert_raw(in, frames, report) >= 0;
  }

  // Returns the number of frames produced, or -1.
  int convert_raw(const uint8_t* const* in, int frames, Report& report) {
    const int room = swr_get_out_samples(swr_, frames);
    if (room < 0) return fail(report, "resampler failure: " + av_error_text(room)), -1;
    if (room == 0 && in == nullptr) return 0;
    // One slice may pass the limit by its own output (bounded: kSliceFrames
    // times the rate ratio); the check after the conversion stops there.
    const size_t old = out_.size();
    out_.resize(old + 2 * static_cast<size_t>(room) + 2);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out_.data() + old);
    const int got = swr_convert(swr_, &dst, room, const_cast<const uint8_t**>(in), frames);
    if (got < 0) {
      out_.resize(old);
      return fail(report, "resampler failure: " + av_error_text(got)), -1;
    }
    out_.resize(old + 2 * static_cast<size_t>(got));
    if (!room_for(0, report)) return -1;
    return got;
  }

  std::vector<int16_t>& out_;
  SwrContext* swr_ = nullptr;
  Mode mode_ = Mode::kNone;
  int channels_ = 0;
  int rate_ = 0;
  AVSampleFormat fmt_ = AV_SAMPLE_FMT_NONE;
  bool planar_ = false;
  int bytes_per_sample_ = 0;
};

// ---------------------------------------------------------------------------
// RIFF WAVE chunk walk.

struct WaveInfo {
  bool has_fmt = false;
  uint16_t tag = 0;  // format tag; for WAVE_FORMAT_EXTENSIBLE the sub-format's
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  uint32_t channel_mask = 0;
  bool has_data = false;
  const uint8_t* data = nullptr;
  size_t data_bytes = 0;       // bytes really there
  uint64_t data_claimed = 0;   // bytes the chunk header claims
  std::string problem;         // why the walk stopped before a usable data chunk
};

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagExtensible = 0xFFFE;

bool is_riff_wave(const uint8_t* p, size_t size) {
  return size >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0;
}

std::string chunk_name(const uint8_t* id) {
  std::string name;
  for (int i = 0; i < 4; ++i) name += (id[i] >= 0x20 && id[i] < 0x7F) ? static_cast<char>(id[i]) : '?';
  return name;
}

void walk_wave(const uint8_t* p, size_t size, WaveInfo& w) {
  size_t pos = 12;  // invariant: pos <= size; every step moves at least 8 bytes on
  while (size - pos >= 8) {
    const uint8_t* chunk = p + pos;
    const uint32_t claimed = le32(chunk + 4);
    const size_t body = pos + 8;
    const size_t available = size - body;
    const size_t present = std::min<uint64_t>(claimed, available);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !w.has_fmt) {
      if (present < 16) {
        w.problem = "the fmt chunk is too short";
        return;
      }
      const uint8_t* f = p + body;
      w.tag = le16(f);
      w.channels = le16(f + 2);
      w.rate = le32(f + 4);
      w.bits = le16(f + 14);
      if (w.tag == kTagExtensible && present >= 40 && le16(f + 16) >= 22) {
        static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        w.channel_mask = le32(f + 20);
        if (std::memcmp(f + 26, kGuidTail, sizeof kGuidTail) == 0) w.tag = le16(f + 24);
      }
      w.has_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0 && !w.has_data) {
      w.has_data = true;
      w.data = p + body;
      w.data_bytes = present;
      w.data_claimed = claimed;
      if (w.has_fmt) return;
    }
    const uint64_t next = uint64_t{body} + claimed + (claimed & 1);
    if (next > size) {
      if (!w.has_data || !w.has_fmt)
        w.problem = format("chunk '%s' claims %" PRIu32 " bytes, past the end of the file",
                           chunk_name(chunk).c_str(), claimed);
      return;
    }
    pos = static_cast<size_t>(next);
  }
  if (!w.has_fmt)
    w.problem = "no fmt chunk";
  else if (!w.has_data)
    w.problem = "no data chunk";
}

void note_short_data(const WaveInfo& w, Report& report) {
  if (w.data_claimed > w.data_bytes)
    report.warning = format("the data chunk claims %" PRIu64 " bytes but only %zu are in the file; decoded what is there",
                            w.data_claimed, w.data_bytes);
}

bool decode_pcm_wave(const WaveInfo& w, std::vector<int16_t>& out, Report& report) {
  const int channels = w.channels;
  const int bytes = (w.bits + 7) / 8;
  AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
  bool unpack24 = false;
  if (w.tag == kTagPcm) {
    switch (bytes) {
      case 1: fmt = AV_SAMPLE_FMT_U8; break;
      case 2: fmt = AV_SAMPLE_FMT_S16; break;
      case 3: fmt = AV_SAMPLE_FMT_S32; unpack24 = true; break;
      case 4: fmt = AV_SAMPLE_FMT_S32; break;
      default: break;
    }
  } else if (w.bits == 32) {
    fmt = AV_SAMPLE_FMT_FLT;
  } else if (w.bits == 64) {
    fmt = AV_SAMPLE_FMT_DBL;
  }
  if (fmt == AV_SAMPLE_FMT_NONE)
    return fail(report, format("unsupported PCM sample size of %d bits", int(w.bits)));
  if (channels < 1 || channels > kMaxChannels)
    return fail(report, format("unsupported channel count %d", channels));

  const size_t frame_bytes = static_cast<size_t>(bytes) * channels;
  const size_t frames = w.data_bytes / frame_bytes;
  if (frames == 0) return fail(report, "the data chunk holds no audio");

  AVChannelLayout mask_layout{};
  const AVChannelLayout* layout = nullptr;
  if (w.channel_mask != 0 && __builtin_popcount(w.channel_mask) == channels &&
      av_channel_layout_from_mask(&mask_layout, w.channel_mask) == 0)
    layout = &mask_layout;
  StereoSink sink(out);
  const bool configured = sink.configure(channels, static_cast<int>(std::min<uint32_t>(w.rate, INT32_MAX)),
                                         fmt, layout, nullptr, report);
  av_channel_layout_uninit(&mask_layout);
  if (!configured) return false;

  const int64_t estimate = static_cast<int64_t>(frames) * kMixRate / static_cast<int64_t>(w.rate) + 64;
  if (!sink.room_for(estimate - 64, report)) return false;
  out.reserve(2 * static_cast<size_t>(estimate));

  std::vector<int32_t> wide;
  for (size_t done = 0; done < frames;) {
    const int count = static_cast<int>(std::min<size_t>(frames - done, kSliceFrames));
    const uint8_t* src = w.data + done * frame_bytes;
    if (unpack24) {
      const size_t samples = static_cast<size_t>(count) * channels;
      wide.resize(samples);
      for (size_t i = 0; i < samples; ++i) {
        const uint8_t* s = src + 3 * i;
        wide[i] = static_cast<int32_t>((uint32_t{s[0]} << 8) | (uint32_t{s[1]} << 16) | (uint32_t{s[2]} << 24));
      }
      src = reinterpret_cast<const uint8_t*>(wide.data());
    }
    if (!sink.push(&src, count, report)) return false;
    done += static_cast<size_t>(count);
  }
  if (!sink.drain(report)) return false;
  if (out.empty()) return fail(report, "no audio came out");
  note_short_data(w, report);
  return true;
}

// ---------------------------------------------------------------------------
// Memory source shared by the libvorbisfile and FFmpeg callbacks.

struct MemorySource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

// Returns the new position or -1; positions beyond the end are refused.
int64_t memory_seek(MemorySource& s, int64_t offset, int whence) {
  int64_t base;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(s.pos); break;
    case SEEK_END: base = static_cast<int64_t>(s.size); break;
    default: return -1;
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) return -1;
  if (target < 0 || static_cast<uint64_t>(target) > s.size) return -1;
  s.pos = static_cast<size_t>(target);
  return target;
}

// ---------------------------------------------------------------------------
// FFmpeg: a demuxer forced by name over a memory AVIOContext, one audio stream decoded.

int avio_read(void* opaque, uint8_t* buffer, int buffer_size) {
  auto* s = static_cast<MemorySource*>(opaque);
  if (buffer_size <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(buffer_size), s->size - s->pos);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

int64_t avio_seek(void* opaque, int64_t offset, int whence) {
  auto* s = static_cast<MemorySource*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return static_cast<int64_t>(s->size);
  const int64_t target = memory_seek(*s, offset, whence);
  return target < 0 ? AVERROR(EINVAL) : target;
}

struct AvioDeleter {
  void operator()(AVIOContext* io) const {
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

bool sink_frame(StereoSink& sink, const AVFrame* frame, Report& report) {
  const int channels = frame->ch_layout.nb_channels;
  const auto fmt = static_cast<AVSampleFormat>(frame->format);
  if (!frame->extended_data || frame->nb_samples <= 0) return true;
  if (!sink.matches(channels, frame->sample_rate, fmt)) {
    if (!sink.configure(channels, frame->sample_rate, fmt, &frame->ch_layout, nullptr, report)) return false;
  }
  const uint8_t* const* planes = frame->extended_data;
  return sink.push(planes, frame->nb_samples, report);
}

bool decode_with_ffmpeg(const uint8_t* data, size_t size, const char* format_name,
                        std::vector<int16_t>& out, Report& report) {
  quiet_ffmpeg();
  const AVInputFormat* input_format = av_find_input_format(format_name);
  if (!input_format) return fail(report, format("this FFmpeg has no %s reader", format_name));

  MemorySource source{data, size, 0};
  constexpr int kIoBufferSize = 1 << 16;
  auto* io_buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (!io_buffer) return fail(report, "out of memory");
  std::unique_ptr<AVIOContext, AvioDeleter> io(
      avio_alloc_context(io_buffer, kIoBufferSize, 0, &source, avio_read, nullptr, avio_seek));
  if (!io) {
    av_free(io_buffer);
    return fail(report, "out of memory");
  }

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return fail(report, "out of memory");
  raw->pb = io.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  int error = avformat_open_input(&raw, nullptr, input_format, nullptr);  // frees raw on failure
  if (error < 0) return fail(report, "FFmpeg cannot read it: " + av_error_text(error));
  std::unique_ptr<AVFormatContext, FormatDeleter> container(raw);

  // The first audio stream. (av_find_best_stream would skip it: without
  // avformat_find_stream_info, which decodes ahead, the mp3 reader leaves the
  // channel count unknown until the first frame is decoded.)
  int stream = -1;
  for (unsigned i = 0; i < container->nb_streams && stream < 0; ++i)
    if (container->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) stream = static_cast<int>(i);
  if (stream < 0) return fail(report, "no audio stream");
  const AVCodecParameters* parameters = container->streams[stream]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec)
    return fail(report, format("no decoder for its encoding (format tag 0x%04x)", parameters->codec_tag & 0xFFFF));
  std::unique_ptr<AVCodecContext, CodecDeleter> decoder(avcodec_alloc_context3(codec));
  if (!decoder) return fail(report, "out of memory");
  error = avcodec_parameters_to_context(decoder.get(), parameters);
  if (error < 0) return fail(report, "bad stream parameters: " + av_error_text(error));
  decoder->thread_count = 1;
  error = avcodec_open2(decoder.get(), codec, nullptr);
  if (error < 0) return fail(report, format("cannot open the %s decoder: %s", codec->name, av_error_text(error).c_str()));

  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!packet || !frame) return fail(report, "out of memory");

  StereoSink sink(out);
  // Every packet a demuxer hands out consumes input, so the number of turns is
  // bounded by the input size; the margin covers packets FFmpeg makes up itself.
  int64_t turns_left = static_cast<int64_t>(size) + 4096;
  bool input_done = false;
  bool stopped_early = false;
  while (!input_done) {
    if (--turns_left < 0) {
      stopped_early = true;
      break;
    }
    error = av_read_frame(container.get(), packet.get());
    if (error == AVERROR(EAGAIN)) continue;
    if (error < 0) {
      input_done = true;
      error = avcodec_send_packet(decoder.get(), nullptr);
    } else if (packet->stream_index != stream) {
      av_packet_unref(packet.get());
      continue;
    } else {
      error = avcodec_send_packet(decoder.get(), packet.get());
      av_packet_unref(packet.get());
    }
    if (error < 0 && error != AVERROR_EOF) continue;  // a damaged packet is skipped
    for (int drained = 0; drained < 65536; ++drained) {
      error = avcodec_receive_frame(decoder.get(), frame.get());
      if (error < 0) break;  // EAGAIN (wants input), EOF, or a damaged frame
      const bool ok = sink_frame(sink, frame.get(), report);
      av_frame_unref(frame.get());
      if (!ok) return false;
    }
  }
  if (sink.configured() && !sink.drain(report)) return false;
  if (out.empty()) return fail(report, "no audio could be decoded");
  if (stopped_early) report.warning = "the decoder stopped making progress; decoded what came out";
  return true;
}

// ---------------------------------------------------------------------------
// Ogg Vorbis through libvorbisfile.

size_t ogg_read(void* ptr, size_t size, size_t count, void* source) {
  auto* s = static_cast<MemorySource*>(source);
  if (size == 0 || count == 0) return 0;
  const size_t items = std::min(count, (s->size - s->pos) / size);
  std::memcpy(ptr, s->data + s->pos, items * size);
  s->pos += items * size;
  return items;
}

int ogg_seek(void* source, ogg_int64_t offset, int whence) {
  return memory_seek(*static_cast<MemorySource*>(source), offset, whence) < 0 ? -1 : 0;
}

long ogg_tell(void* source) { return static_cast<long>(static_cast<MemorySource*>(source)->pos); }

// Vorbis orders 3 to 8 channels its own way; for each, the FFmpeg layout and,
// per channel of that layout, which Vorbis channel holds it.
bool vorbis_layout(int channels, AVChannelLayout& layout, const int*& map) {
  static const int k3[] = {0, 2, 1};
  static const int k4[] = {0, 1, 2, 3};
  static const int k5[] = {0, 2, 1, 3, 4};
  static const int k6[] = {0, 2, 1, 5, 3, 4};
  static const int k7[] = {0, 2, 1, 6, 5, 3, 4};
  static const int k8[] = {0, 2, 1, 7, 5, 6, 3, 4};
  map = nullptr;
  switch (channels) {
    case 3: map = k3; break;
    case 4: map = k4; break;
    case 5: map = k5; break;
    case 6: map = k6; break;
    case 7: map = k7; break;
    case 8: map = k8; break;
    default: break;
  }
  layout = default_layout(channels);
  return map != nullptr;
}

bool configure_for_link(StereoSink& sink, const vorbis_info* info, Report& report) {
  if (!info) return fail(report, "Vorbis stream without stream info");
  AVChannelLayout layout{};
  const int* map = nullptr;
  const bool known = vorbis_layout(info->channels, layout, map);
  const int rate = static_cast<int>(std::min<long>(std::max<long>(info->rate, 0), INT32_MAX));
  const bool ok = sink.configure(info->channels, rate, AV_SAMPLE_FMT_S16, known ? &layout : nullptr, map, report);
  av_channel_layout_uninit(&layout);
  return ok;
}

// Whether the bytes hold more than one page that begins a logical stream
// (counted without checking the pages, so it can only over-count).
bool may_be_chained_ogg(const uint8_t* p, size_t size) {
  int count = 0;
  for (size_t i = 0; i + 6 <= size && count < 2;) {
    const void* hit = std::memchr(p + i, 'O', size - i);
    if (!hit) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
    if (i + 6 <= size && std::memcmp(p + i, "OggS", 5) == 0 && (p[i + 5] & 0x02)) ++count;
    ++i;
  }
  return count >= 2;
}

enum class Verdict { kNotMine, kFailed, kDecoded };

Verdict decode_vorbis(const uint8_t* data, size_t size, std::vector<int16_t>& out, Report& report) {
  // A single stream is opened seekable: libvorbisfile then knows the length
  // (ov_pcm_total) and the output is reserved up front. A chained file
  // (several streams one after another) is read as a stream instead, link
  // after link: opening it seekable, libvorbis 1.3.7 leaks the headers of a
  // link when a later link is damaged (_bisect_forward_serialno returns
  // without clearing them), and the stream path has no such leak.
  MemorySource source{data, size, 0};
  const bool chained = may_be_chained_ogg(data, size);
  // No close callback: the memory is not ours.
  const ov_callbacks callbacks = {ogg_read, chained ? nullptr : ogg_seek, nullptr, ogg_tell};
  OggVorbis_File file;
  const int opened = ov_open_callbacks(&source, &file, nullptr, 0, callbacks);
  if (opened < 0) {
    // libvorbisfile has already cleaned up after a failed open.
    if (size >= 4 && std::memcmp(data, "OggS", 4) == 0) {
      fail(report, opened == OV_ENOTVORBIS ? "an Ogg file, but not Ogg Vorbis"
                                           : "an Ogg Vorbis file with damaged or missing headers");
      return Verdict::kFailed;
    }
    return Verdict::kNotMine;
  }
  struct Closer {
    OggVorbis_File* f;
    ~Closer() { ov_clear(f); }
  } closer{&file};

  StereoSink sink(out);
  if (!configure_for_link(sink, ov_info(&file, -1), report)) return Verdict::kFailed;

  constexpr int kReadSamples = 16384;  // int16 values kept free for each ov_read call at least
  const ogg_int64_t total = chained ? -1 : ov_pcm_total(&file, -1);
  if (total > 0) {
    const vorbis_info* info = ov_info(&file, -1);
    const double frames = static_cast<double>(total) * kMixRate / static_cast<double>(info->rate);
    // A hostile last page can claim any length: trust it only as far as is plausible for the size.
    const double plausible = std::max(static_cast<double>(size) * 512.0, double(1 << 20));
    const double wanted = std::min({frames + 64, plausible, static_cast<double>(kMaxOutputFrames)});
    out.reserve(2 * static_cast<size_t>(wanted) + kReadSamples);
  }

  // While the stream is 44100 Hz stereo, ov_read writes straight into the
  // output: `out` is sized once to the reserve (one zero-filling pass, which
  // also takes the page faults) and `used` counts the samples really there.
  // Anything else goes through `scratch` and the sink, which appends to
  // `out`, so `out` is cut back to `used` before the sink is called.
  std::vector<char> scratch;
  size_t used = out.size();
  int link = -1;
  int idle_turns = 0;
  const int max_idle_turns = 4096;
  for (;;) {
    char* target;
    int room;
    if (sink.copies_stereo()) {
      if (out.size() - used < kReadSamples) out.resize(std::max(out.capacity(), used + kReadSamples + used / 2));
      target = reinterpret_cast<char*>(out.data() + used);
      room = static_cast<int>(std::min<size_t>(out.size() - used, 1 << 20) * 2);
    } else {
      scratch.resize(2 * kReadSamples);
      target = scratch.data();
      room = static_cast<int>(scratch.size());
    }
    const long got = ov_read(&file, target, room, /*bigendianp=*/0, /*word=*/2, /*sgned=*/1, &link);
    if (got <= 0) {
      if (got == 0) break;
      if (got == OV_HOLE && ++idle_turns < max_idle_turns) continue;  // a gap in the data; go on after it
      if (used == 0) {
        fail(report, "damaged Ogg Vorbis data");
        return Verdict::kFailed;
      }
      report.warning = "damaged Ogg Vorbis data; decoded what came before it";
      break;
    }
    idle_turns = 0;
    const vorbis_info* info = ov_info(&file, link);
    if (!info || info->channels <= 0) {
      fail(report, "Vorbis stream without stream info");
      return Verdict::kFailed;
    }
    const bool same_shape = sink.matches(info->channels, static_cast<int>(std::min<long>(info->rate, INT32_MAX)),
                                         AV_SAMPLE_FMT_S16);
    const int frames = static_cast<int>(static_cast<size_t>(got) / (2 * static_cast<size_t>(info->channels)));
    if (same_shape && sink.copies_stereo()) {
      used += 2 * static_cast<size_t>(frames);
      if (used / 2 > static_cast<size_t>(kMaxOutputFrames)) {
        sink.room_for(1, report);
        return Verdict::kFailed;
      }
      continue;
    }
    if (sink.copies_stereo()) scratch.assign(target, target + got);  // a chained stream of another shape
    out.resize(used);
    if (!same_shape && !configure_for_link(sink, info, report)) return Verdict::kFailed;
    const uint8_t* plane = reinterpret_cast<const uint8_t*>(scratch.data());
    if (!sink.push(&plane, frames, report)) return Verdict::kFailed;
    used = out.size();
  }
  out.resize(used);
  if (!sink.drain(report)) return Verdict::kFailed;
  if (out.empty()) {
    fail(report, "the Ogg Vorbis stream holds no audio");
    return Verdict::kFailed;
  }
  return Verdict::kDecoded;
}

// ---------------------------------------------------------------------------
// MP3: tags cut off, MPEG audio frame sync checked, then FFmpeg.

struct MpegHeader {
  int version;  // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5
  int layer;    // 1..3
  int rate;
  size_t length;  // bytes of the whole frame
};

bool parse_mpeg_header(const uint8_t* h, MpegHeader& m) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const int version = (h[1] >> 3) & 3;
  const int layer_bits = (h[1] >> 1) & 3;
  const int bitrate_index = h[2] >> 4;
  const int rate_index = (h[2] >> 2) & 3;
  if (version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3 ||
      (h[3] & 3) == 2)
    return false;  // reserved values; free-format streams (index 0) are not taken either
  static const int kBitrates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static const int kRates[3] = {44100, 48000, 32000};
  const int layer = 4 - layer_bits;
  const bool lsf = version != 3;
  const int rate = kRates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const int kbps = kBitrates[lsf][layer - 1][bitrate_index];
  const int padding = (h[2] >> 1) & 1;
  size_t length;
  if (layer == 1)
    length = static_cast<size_t>((12000 * kbps / rate + padding) * 4);
  else if (layer == 3 && lsf)
    length = static_cast<size_t>(72000 * kbps / rate + padding);
  else
    length = static_cast<size_t>(144000 * kbps / rate + padding);
  m = MpegHeader{version, layer, rate, length};
  return length >= 4;
}

// Finds where MPEG audio starts in [begin, end): three chained frame headers
// of one stream, or (at `begin` only) a chain that runs to the end of a short
// stream. Returns end when there is none.
size_t find_mpeg_audio(const uint8_t* p, size_t begin, size_t end) {
  const size_t search_end = begin + std::min<size_t>(end - begin, 64 * 1024);
  for (size_t start = begin; start < search_end && end - start >= 4; ++start) {
    if (p[start] != 0xFF) continue;
    MpegHeader first;
    if (!parse_mpeg_header(p + start, first)) continue;
    size_t at = start;
    MpegHeader h = first;
    for (int chained = 1;; ++chained) {
      if (chained >= 3) return start;
      const size_t next = at + h.length;  // h.length < 8 KiB, no overflow
      if (next >= end || end - next < 4) {
        if (start == begin) return start;
        break;
      }
      MpegHeader n;
      if (!parse_mpeg_header(p + next, n) || n.version != first.version || n.layer != first.layer ||
          n.rate != first.rate)
        break;
      at = next;
      h = n;
    }
  }
  return end;
}

Verdict decode_mp3(const uint8_t* data, size_t size, std::vector<int16_t>& out, Report& report) {
  size_t begin = 0;
  bool tagged = false;
  // ID3v2 tags (sometimes more than one) at the start: 10-byte header with a
  // synchsafe size, plus a 10-byte footer when flagged.
  for (int i = 0; i < 64 && size - begin >= 10 && std::memcmp(data + begin, "ID3", 3) == 0; ++i) {
    const uint8_t* h = data + begin;
    if (h[3] == 0xFF || h[4] == 0xFF || ((h[6] | h[7] | h[8] | h[9]) & 0x80)) break;
    const uint64_t length = 10 + ((uint64_t{h[6]} << 21) | (uint64_t{h[7]} << 14) | (uint64_t{h[8]} << 7) | h[9]) +
                            ((h[5] & 0x10) ? 10 : 0);
    tagged = true;
    if (length > size - begin) {
      fail(report, "an ID3v2 tag that runs past the end of the file, with no audio");
      return Verdict::kFailed;
    }
    begin += static_cast<size_t>(length);
  }
  size_t end = size;
  if (end - begin >= 128 && std::memcmp(data + end - 128, "TAG", 3) == 0) end -= 128;  // ID3v1
  if (begin == end) {
    if (tagged) {
      fail(report, "only an ID3 tag, no audio");
      return Verdict::kFailed;
    }
    return Verdict::kNotMine;
  }
  const size_t start = find_mpeg_audio(data, begin, end);
  if (start == end) {
    if (tagged) {
      fail(report, "an ID3 tag not followed by MPEG audio");
      return Verdict::kFailed;
    }
    return Verdict::kNotMine;
  }
  if (!decode_with_ffmpeg(data + start, end - start, "mp3", out, report)) {
    report.why = "MP3: " + report.why;
    return Verdict::kFailed;
  }
  return Verdict::kDecoded;
}

// ---------------------------------------------------------------------------

bool decode_any(const uint8_t* data, size_t size, std::vector<int16_t>& out, Report& report) {
  out.clear();
  if (!data || size == 0) return fail(report, "the file is empty");
  if (is_riff_wave(data, size)) {
    WaveInfo wave;
    walk_wave(data, size, wave);
    if (!wave.has_fmt || !wave.has_data) return fail(report, "WAVE: " + wave.problem);
    if (wave.tag == kTagPcm || wave.tag == kTagFloat) {
      if (!decode_pcm_wave(wave, out, report)) return fail(report, "PCM WAVE: " + report.why);
      return true;
    }
    if (!decode_with_ffmpeg(data, size, "wav", out, report))
      return fail(report, format("WAVE with encoding 0x%04x: %s", wave.tag, report.why.c_str()));
    note_short_data(wave, report);
    return true;
  }
  switch (decode_vorbis(data, size, out, report)) {
    case Verdict::kDecoded: return true;
    case Verdict::kFailed: return false;
    case Verdict::kNotMine: break;
  }
  out.clear();
  switch (decode_mp3(data, size, out, report)) {
    case Verdict::kDecoded: return true;
    case Verdict::kFailed: return false;
    case Verdict::kNotMine: break;
  }
  return fail(report, "not a WAVE, Ogg Vorbis or MP3 file");
}

bool decode_checked(const uint8_t* data, size_t size, std::vector<int16_t>& out, Report& report) {
  bool ok;
  try {
    ok = decode_any(data, size, out, report);
  } catch (const std::bad_alloc&) {
    ok = fail(report, "out of memory");
  } catch (const std::length_error&) {
    ok = fail(report, "out of memory");
  }
  if (!ok) {
    out.clear();
    out.shrink_to_fit();
  } else if (out.capacity() - out.size() > out.size() / 8 + 65536) {
    out.shrink_to_fit();  // a generous reserve is not kept for the sound's lifetime
  }
  return ok;
}

// Reads a whole regular file; false with the reason otherwise.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
  const int fd = open_read_only(path);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    why = "a directory, not a file";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  if (st.st_size <= 0) {
    why = "the file is empty";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    why = "the file is too large (over 2 GiB)";
    return false;
  }
  try {
    bytes.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    why = "out of memory";
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = std::string("read error: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) break;  // the file shrank while being read
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  if (done == 0) {
    why = "the file is empty";
    return false;
  }
  return true;
}

}  // namespace

bool decode_sound_memory(const uint8_t* data, size_t size, std::vector<int16_t>& out) {
  Report report;
  return decode_checked(data, size, out, report);
}

bool decode_sound_file(const std::string& path, std::vector<int16_t>& out) {
  out.clear();
  std::vector<uint8_t> bytes;
  std::string why;
  if (!read_whole_file(path, bytes, why)) {
    std::fprintf(stderr, "sound: cannot load \"%s\": %s\n", path.c_str(), why.c_str());
    return false;
  }
  Report report;
  if (!decode_checked(bytes.data(), bytes.size(), out, report)) {
    std::fprintf(stderr, "sound: cannot load \"%s\": %s\n", path.c_str(), report.why.c_str());
    return false;
  }
  if (!report.warning.empty())
    std::fprintf(stderr, "sound: warning: \"%s\": %s\n", path.c_str(), report.warning.c_str());
  return true;
}
