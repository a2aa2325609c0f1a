// sound_ffmpeg.cpp — sound through FFmpeg, for the encodings we do not read
// ourselves (compressed WAVE, MP3).
//
// The bytes stay in memory: a demuxer forced by name reads them through a
// memory AVIOContext, so FFmpeg never opens a file or probes the format.
// The first audio stream is decoded and every frame goes through the
// SoundConverter. A damaged packet is skipped; the length is FFmpeg's
// duration when the demuxer knows it. Failures carry the caller's prefix
// ("MP3: ", "WAVE with encoding 0x0002: ").
//
// FFmpeg's own logging is switched off for the whole process
// (av_log_set_level(AV_LOG_QUIET)) the first time a sound is opened: a
// failure is told in one line by decode_sound_file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "platform/decode/ffmpeg_dl.h"
#include "platform/decode/sound_reader.h"

namespace {

constexpr int kIoBufferSize = 1 << 16;      // FFmpeg reads the memory through this window
constexpr int64_t kExtraTurns = 4096;       // packets FFmpeg may make up itself beyond one per input byte
constexpr int kMaxFramesPerPacket = 65536;  // frames taken out of the decoder per packet: bounds a bug

void quiet_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

int memory_read(void* opaque, uint8_t* buffer, int buffer_size) {
  auto* s = static_cast<MemorySource*>(opaque);
  if (buffer_size <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(buffer_size), s->size - s->pos);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  return static_cast<int>(n);
}

int64_t memory_seek_for_ffmpeg(void* opaque, int64_t offset, int whence) {
  auto* s = static_cast<MemorySource*>(opaque);
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return static_cast<int64_t>(s->size);
  const int64_t target = memory_seek(*s, offset, whence);
  return target < 0 ? AVERROR(EINVAL) : target;
}

}  // namespace

struct FfmpegSound {
  MemorySource source{};
  std::string prefix;
  AVIOContext* io = nullptr;
  AVFormatContext* container = nullptr;
  AVCodecContext* decoder = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  SoundConverter converter{kMaxSoundFrames};
  // Every packet a demuxer hands out consumes input, so the number of turns is bounded by the input size.
  int64_t turns_left = 0;
  bool input_done = false;
};

namespace {

bool fail_with_prefix(FfmpegSound& s, SoundReport& report, const std::string& why) {
  return sound_fail(report, s.prefix + why);
}

bool open_container(FfmpegSound& s, const char* format_name, SoundReport& report) {
  const AVInputFormat* input_format = av_find_input_format(format_name);
  if (!input_format) return fail_with_prefix(s, report, sound_format("this FFmpeg has no %s reader", format_name));
  auto* io_buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (!io_buffer) return fail_with_prefix(s, report, "out of memory");
  s.io = avio_alloc_context(io_buffer, kIoBufferSize, 0, &s.source, memory_read, nullptr, memory_seek_for_ffmpeg);
  if (!s.io) {
    av_free(io_buffer);
    return fail_with_prefix(s, report, "out of memory");
  }
  s.container = avformat_alloc_context();
  if (!s.container) return fail_with_prefix(s, report, "out of memory");
  s.container->pb = s.io;
  s.container->flags |= AVFMT_FLAG_CUSTOM_IO;
  const int error = avformat_open_input(&s.container, nullptr, input_format, nullptr);  // frees it on failure
  if (error < 0) return fail_with_prefix(s, report, "FFmpeg cannot read it: " + av_error_text(error));
  return true;
}

bool open_decoder(FfmpegSound& s, SoundInfo& info, SoundReport& report) {
  // The first audio stream. (av_find_best_stream would skip it: without
  // avformat_find_stream_info, which decodes ahead, the mp3 reader leaves the
  // channel count unknown until the first frame is decoded.)
  for (unsigned i = 0; i < s.container->nb_streams && s.stream < 0; ++i)
    if (s.container->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) s.stream = static_cast<int>(i);
  if (s.stream < 0) return fail_with_prefix(s, report, "no audio stream");
  const AVStream* stream = s.container->streams[s.stream];
  const AVCodecParameters* parameters = stream->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec)
    return fail_with_prefix(
        s, report, sound_format("no decoder for its encoding (format tag 0x%04x)", parameters->codec_tag & 0xFFFF));
  s.decoder = avcodec_alloc_context3(codec);
  if (!s.decoder) return fail_with_prefix(s, report, "out of memory");
  int error = avcodec_parameters_to_context(s.decoder, parameters);
  if (error < 0) return fail_with_prefix(s, report, "bad stream parameters: " + av_error_text(error));
  s.decoder->thread_count = 1;
  error = avcodec_open2(s.decoder, codec, nullptr);
  if (error < 0)
    return fail_with_prefix(s, report,
                            sound_format("cannot open the %s decoder: %s", codec->name, av_error_text(error).c_str()));
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (!s.packet || !s.frame) return fail_with_prefix(s, report, "out of memory");
  info.channels = parameters->ch_layout.nb_channels;
  info.rate = parameters->sample_rate;
  if (stream->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0)
    info.frames = av_rescale_q(stream->duration, stream->time_base, AVRational{1, kMixRate});
  return true;
}

// Converts what the decoder has ready; false on a converter failure.
bool take_frames(FfmpegSound& s, std::vector<int16_t>& out, SoundReport& report) {
  for (int drained = 0; drained < kMaxFramesPerPacket; ++drained) {
    if (avcodec_receive_frame(s.decoder, s.frame) < 0) return true;  // EAGAIN (wants input), EOF, or damage
    const AVFrame* f = s.frame;
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    bool ok = true;
    if (f->extended_data && f->nb_samples > 0) {
      if (!s.converter.matches(f->ch_layout.nb_channels, f->sample_rate, fmt))
        ok = s.converter.configure(f->ch_layout.nb_channels, f->sample_rate, fmt, &f->ch_layout, nullptr, out, report);
      ok = ok && s.converter.push(f->extended_data, f->nb_samples, out, report);
    }
    av_frame_unref(s.frame);
    if (!ok) return fail_with_prefix(s, report, report.why);
  }
  return true;
}

}  // namespace

FfmpegSound* ffmpeg_sound_open(const uint8_t* data, size_t size, const char* format_name, const std::string& prefix,
                               SoundInfo& info, SoundReport& report) {
  std::string why;
  if (!ffmpeg_dl::ready(why)) {
    sound_fail(report, prefix + why);
    return nullptr;
  }
  quiet_ffmpeg();
  auto s = std::make_unique<FfmpegSound>();
  s->source = MemorySource{data, size, 0};
  s->prefix = prefix;
  s->turns_left = static_cast<int64_t>(size) + kExtraTurns;
  if (!open_container(*s, format_name, report) || !open_decoder(*s, info, report)) {
    ffmpeg_sound_close(s.release());
    return nullptr;
  }
  return s.release();
}

SoundRead ffmpeg_sound_read(FfmpegSound* sound, std::vector<int16_t>& out, int frames, SoundReport& report) {
  FfmpegSound& s = *sound;
  const int64_t target = s.converter.produced_frames() + frames;
  while (!s.input_done && s.converter.produced_frames() < target) {
    if (--s.turns_left < 0) {
      report.warning = "the decoder stopped making progress; decoded what came out";
      break;
    }
    int error = av_read_frame(s.container, s.packet);
    if (error == AVERROR(EAGAIN)) continue;
    if (error < 0) {
      s.input_done = true;
      error = avcodec_send_packet(s.decoder, nullptr);
    } else if (s.packet->stream_index != s.stream) {
      av_packet_unref(s.packet);
      continue;
    } else {
      error = avcodec_send_packet(s.decoder, s.packet);
      av_packet_unref(s.packet);
    }
    if (error < 0 && error != AVERROR_EOF) continue;  // a damaged packet is skipped
    if (!take_frames(s, out, report)) return SoundRead::kFailed;
  }
  if (!s.input_done && s.turns_left >= 0) return SoundRead::kMore;
  if (s.converter.configured() && !s.converter.drain(out, report))
    return fail_with_prefix(s, report, report.why), SoundRead::kFailed;
  if (s.converter.produced_frames() == 0) {
    report.warning.clear();
    return fail_with_prefix(s, report, "no audio could be decoded"), SoundRead::kFailed;
  }
  return SoundRead::kEnd;
}

void ffmpeg_sound_close(FfmpegSound* sound) {
  if (!sound) return;
  av_frame_free(&sound->frame);
  av_packet_free(&sound->packet);
  avcodec_free_context(&sound->decoder);
  avformat_close_input(&sound->container);  // leaves the custom AVIOContext alone
  if (sound->io) av_freep(&sound->io->buffer);
  avio_context_free(&sound->io);
  delete sound;
}
