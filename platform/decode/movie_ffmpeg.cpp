// movie_ffmpeg.cpp — the FFmpeg movie backend: WMV in ASF, MPEG-1 and
// MPEG-2 program streams, and anything else libavformat opens with a video
// stream.
//
// FFmpeg reads the descriptor movie_decode.cpp opened and checked, through
// our own AVIOContext, and may open nothing itself (protocol whitelist
// "none"): a playlist demuxer such as concat would otherwise follow the
// names in a downloaded file to the files next to it, a named pipe among
// them (which blocks), and a file swapped in after the check is never read.
//
// Threads: the state belongs to its MovieSource and so to one thread at a
// time (movie_decode.h); it has no lock and shares nothing.
//
// Packets are read once and queued per stream, so the sound can be decoded
// ahead of the pictures (and the pictures ahead of the sound) without
// reading the file twice. Times are in milliseconds from the video stream's
// start; the sound is padded or cut to begin at that same instant.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <deque>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "platform/decode/movie_decode.h"
#include "platform/decode/pcm_format.h"
#include "platform/decode/sound_convert.h"

struct FfmpegMovie {
  int fd = -1;                  // the movie file, opened and checked by movie_decode.cpp
  AVIOContext* file = nullptr;  // FFmpeg's reader over fd
  AVFormatContext* format = nullptr;
  int video_stream = -1, audio_stream = -1;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  std::deque<AVPacket*> video_packets, audio_packets;
  size_t video_bytes = 0, audio_bytes = 0;
  bool input_ended = false;
  int read_errors = 0;
  bool video_flushed = false, audio_flushed = false;  // the decoder was told the input ended
  AVFrame* picture = nullptr;   // the current picture
  AVFrame* incoming = nullptr;  // the one being received
  AVFrame* sound = nullptr;
  int coded_height = 0;  // the stream's frame height before any reduced-size decoding
  int64_t origin = AV_NOPTS_VALUE;  // video stream time that counts as 0 ms
  bool any_picture = false;
  bool sound_started = false;
};

namespace {

constexpr int kIoBufferSize = 1 << 16;  // FFmpeg reads the file through this window
constexpr int kMaxReadErrors = 64;            // consecutive demuxer errors before the file counts as ended
constexpr int kMaxDecodeErrors = 256;
constexpr int64_t kMaxOneThreadPixels = 1920 * 1088;  // 1080p as coded: whole macroblock rows

FfmpegMovie& movie_of(MovieSource& source) { return *static_cast<FfmpegMovie*>(source.state); }

int fd_read(void* opaque, uint8_t* buffer, int size) {
  const int fd = static_cast<FfmpegMovie*>(opaque)->fd;
  for (;;) {
    const ssize_t got = read(fd, buffer, static_cast<size_t>(size));
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

// A movie may be over 2 GiB: seeks and sizes in 64 bits (mingw needs _FILE_OFFSET_BITS=64 for it).
static_assert(sizeof(off_t) == 8 && sizeof(static_cast<struct stat*>(nullptr)->st_size) == 8,
              "64-bit file offsets");

int64_t fd_seek(void* opaque, int64_t offset, int whence) {
  const int fd = static_cast<FfmpegMovie*>(opaque)->fd;
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
  }
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
  const off_t at = lseek(fd, static_cast<off_t>(offset), whence);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

// FFmpeg's reader over the descriptor; false when out of memory.
bool open_reader(FfmpegMovie& m) {
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (!buffer) return false;
  m.file = avio_alloc_context(buffer, kIoBufferSize, 0, &m, fd_read, nullptr, fd_seek);
  if (!m.file) av_free(buffer);
  return m.file != nullptr;
}

// A time stamp in milliseconds, or `fallback` when missing or absurd.
int64_t stamp_ms(int64_t stamp, int64_t origin, AVRational time_base, int64_t fallback) {
  constexpr int64_t kLimit = int64_t{1} << 52;  // keeps the subtraction and rescale far from overflow
  if (stamp == AV_NOPTS_VALUE || time_base.num <= 0 || time_base.den <= 0) return fallback;
  if (origin == AV_NOPTS_VALUE) origin = 0;
  if (stamp > kLimit || stamp < -kLimit || origin > kLimit || origin < -kLimit) return fallback;
  return av_rescale_q(stamp - origin, time_base, AVRational{1, 1000});
}

void free_packets(std::deque<AVPacket*>& packets) {
  for (AVPacket* packet : packets) av_packet_free(&packet);
  packets.clear();
}

// Reads the next packet of the file into its stream's queue.
void read_packet(MovieSource& source, FfmpegMovie& m) {
  AVPacket* packet = av_packet_alloc();
  if (!packet) {
    m.input_ended = true;
    return;
  }
  const int result = av_read_frame(m.format, packet);
  if (result < 0) {
    av_packet_free(&packet);
    // A damaged stretch can make one read fail; the end of the file, an I/O error or a run of failures ends it.
    const bool at_end = result == AVERROR_EOF || !m.format->pb || avio_feof(m.format->pb) || m.format->pb->error;
    if (at_end || ++m.read_errors > kMaxReadErrors) m.input_ended = true;
    return;
  }
  m.read_errors = 0;
  if (packet->stream_index == m.video_stream) {
    m.video_bytes += packet->size;
    m.video_packets.push_back(packet);
  } else if (packet->stream_index == m.audio_stream && source.has_sound) {
    m.audio_bytes += packet->size;
    m.audio_packets.push_back(packet);
    while (m.audio_bytes > kMaxQueuedBytes && !m.audio_packets.empty()) {
      m.audio_bytes -= m.audio_packets.front()->size;
      av_packet_free(&m.audio_packets.front());
      m.audio_packets.pop_front();
    }
  } else {
    av_packet_free(&packet);
  }
}

AVPacket* take_packet(std::deque<AVPacket*>& packets, size_t& bytes) {
  AVPacket* packet = packets.front();
  packets.pop_front();
  bytes -= packet->size;
  return packet;
}

bool picture_usable(const AVFrame* frame) {
  std::string why;
  if (!movie_frame_size_ok(frame->width, frame->height, why)) return false;
  const auto format = static_cast<AVPixelFormat>(frame->format);
  return format == AV_PIX_FMT_YUV420P || sws_isSupportedInput(format) > 0;
}

// The largest reduction the codec can decode at (each side halved per step) that still leaves at
// least the window's pixels: finer detail never reaches the screen.
int lowres_for(const AVCodec* codec, const AVCodecParameters* parameters) {
  int lowres = 0;
  while (lowres < codec->max_lowres && (parameters->width >> (lowres + 1)) >= kMoviePictureWidth &&
         (parameters->height >> (lowres + 1)) >= kMoviePictureHeight)
    ++lowres;
  return lowres;
}

AVCodecContext* open_decoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) return nullptr;
  context->max_pixels = static_cast<int64_t>(kMaxMovieSide) * kMaxMovieSide;
  context->thread_count = 1;  // this already runs on the movie's own thread
  if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    // The picture ends up no larger than the window: a larger frame's deblocking and its finest
    // detail are scaled away, so they are not decoded.
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->width > kMoviePictureWidth && parameters->height > kMoviePictureHeight)
      context->skip_loop_filter = AVDISCARD_ALL;
    context->lowres = lowres_for(codec, parameters);
    // One thread decodes a picture of up to 1080p in a few ms of its frame's 33, and waking a
    // thread per slice costs more CPU than the slice; larger frames get slice threads, which hold
    // no picture back (frame threads would add a frame of delay per thread).
    if (static_cast<int64_t>(parameters->width) * parameters->height > kMaxOneThreadPixels) {
      context->thread_type = FF_THREAD_SLICE;
      context->thread_count = 0;  // as many as there are cores
    }
  }
  if (avcodec_parameters_to_context(context, stream->codecpar) < 0 || avcodec_open2(context, codec, nullptr) < 0)
    avcodec_free_context(&context);
  return context;
}

// Converts a sound frame; false when its format cannot be converted (the frame is then left out).
bool sound_ready(MovieSource& source, const AVFrame* frame, std::vector<int16_t>& out) {
  const AVChannelLayout* layout = av_channel_layout_check(&frame->ch_layout) ? &frame->ch_layout : nullptr;
  return sound_set_format(source, frame->ch_layout.nb_channels, frame->sample_rate, frame->format, layout, nullptr,
                          out);
}


bool ffmpeg_next_picture(MovieSource& source);

// Opens the container over the descriptor and finds the video stream.
bool open_container(FfmpegMovie& m, const std::string& name, std::string& why) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  m.format = avformat_alloc_context();
  const bool ready = m.format && open_reader(m);
  if (ready) {
    m.format->pb = m.file;
    m.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  // The name only helps the probe (extensions); with our reader in place FFmpeg does not open it.
  const int opened = ready ? avformat_open_input(&m.format, name.c_str(), nullptr, &options) : -1;  // frees on failure
  av_dict_free(&options);
  if (opened < 0) {
    why = "not a movie format FFmpeg knows";
    return false;
  }
  if (avformat_find_stream_info(m.format, nullptr) < 0) {
    why = "FFmpeg cannot read the streams";
    return false;
  }
  m.video_stream = av_find_best_stream(m.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (m.video_stream < 0 || (m.format->streams[m.video_stream]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    why = "no video stream";
    return false;
  }
  return true;
}

bool ffmpeg_open(MovieSource& source, int fd, const std::string& name, std::string& why) {
  auto* movie = new FfmpegMovie;
  movie->fd = fd;
  source.state = movie;
  FfmpegMovie& m = *movie;
  if (!open_container(m, name, why)) return false;
  AVStream* video_stream = m.format->streams[m.video_stream];
  const AVCodecParameters* video_parameters = video_stream->codecpar;
  // The stream's own size may be unknown (0) until a picture is decoded; a known one is checked before decoding.
  if (!movie_frame_size_ok(std::max(video_parameters->width, 1), std::max(video_parameters->height, 1), why))
    return false;
  m.video = open_decoder(video_stream);
  m.picture = av_frame_alloc();
  m.incoming = av_frame_alloc();
  m.sound = av_frame_alloc();
  if (!m.video || !m.picture || !m.incoming || !m.sound) {
    why = std::string("no decoder for the video (") + avcodec_get_name(video_parameters->codec_id) + ")";
    return false;
  }
  m.origin = video_stream->start_time;
  m.coded_height = video_parameters->height;
  const AVRational rate = av_guess_frame_rate(m.format, video_stream, nullptr);
  source.frame_ms = movie_frame_ms(rate.num, rate.den);

  m.audio_stream = av_find_best_stream(m.format, AVMEDIA_TYPE_AUDIO, -1, m.video_stream, nullptr, 0);
  if (m.audio_stream >= 0) m.audio = open_decoder(m.format->streams[m.audio_stream]);
  if (!m.audio) m.audio_stream = -1;  // the movie plays without sound
  source.has_sound = m.audio != nullptr;

  if (!ffmpeg_next_picture(source)) {
    why = "no picture could be decoded";
    return false;
  }
  source.width = m.picture->width;
  source.height = m.picture->height;
  return true;
}

void ffmpeg_close(MovieSource& source) {
  auto* m = static_cast<FfmpegMovie*>(source.state);
  if (!m) return;
  free_packets(m->video_packets);
  free_packets(m->audio_packets);
  av_frame_free(&m->picture);
  av_frame_free(&m->incoming);
  av_frame_free(&m->sound);
  avcodec_free_context(&m->video);
  avcodec_free_context(&m->audio);
  avformat_close_input(&m->format);  // frees the context, not the reader it was handed
  if (m->file) av_freep(&m->file->buffer);
  avio_context_free(&m->file);
  if (m->fd >= 0) close(m->fd);
  delete m;
  source.state = nullptr;
}

bool ffmpeg_next_picture(MovieSource& source) {
  FfmpegMovie& m = movie_of(source);
  int errors = 0;
  for (;;) {
    const int received = avcodec_receive_frame(m.video, m.incoming);
    if (received == 0) {
      if (!picture_usable(m.incoming)) {
        av_frame_unref(m.incoming);
        continue;
      }
      std::swap(m.picture, m.incoming);
      av_frame_unref(m.incoming);
      const AVRational time_base = m.format->streams[m.video_stream]->time_base;
      if (m.origin == AV_NOPTS_VALUE) m.origin = m.picture->best_effort_timestamp;
      const int64_t next_in_line = m.any_picture ? source.picture_ms + source.frame_ms : 0;
      source.picture_ms =
          std::max<int64_t>(0, stamp_ms(m.picture->best_effort_timestamp, m.origin, time_base, next_in_line));
      m.any_picture = true;
      return true;
    }
    if (received == AVERROR_EOF) return false;
    if (received != AVERROR(EAGAIN) && ++errors > kMaxDecodeErrors) return false;
    if (m.video_packets.empty()) {
      if (!m.input_ended) {
        read_packet(source, m);
      } else if (!m.video_flushed) {
        avcodec_send_packet(m.video, nullptr);  // hands out the pictures the decoder still holds
        m.video_flushed = true;
      } else {
        return false;
      }
      continue;
    }
    AVPacket* packet = take_packet(m.video_packets, m.video_bytes);
    avcodec_send_packet(m.video, packet);  // a damaged packet is skipped; the decoder conceals what it can
    av_packet_free(&packet);
  }
}

// The colour matrix a picture was coded with: what the stream says, else what its size implies
// (high-definition frames use BT.709, smaller ones BT.601).
// A damaged stream can carry any number there, not one of the enum's: read it as the int it is stored as.
int picture_matrix(const FfmpegMovie& m, const AVFrame* frame) {
  int coded = 0;
  std::memcpy(&coded, &frame->colorspace, sizeof coded);
  if (coded >= 0 && coded < AVCOL_SPC_NB && coded != AVCOL_SPC_UNSPECIFIED && coded != AVCOL_SPC_RESERVED) return coded;
  return m.coded_height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
}

bool full_range(const AVFrame* frame) {
  switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P: return true;
    default: return frame->color_range == AVCOL_RANGE_JPEG;
  }
}

bool ffmpeg_copy_picture(MovieSource& source, uint32_t* pixels, int stride) {
  const FfmpegMovie& m = movie_of(source);
  const AVFrame* frame = m.picture;
  const DecodedPicture picture{frame->data, frame->linesize, frame->width, frame->height, frame->format,
                               picture_matrix(m, frame), full_range(frame)};
  return movie_convert_picture(source, picture, pixels, stride);
}

bool ffmpeg_read_sound(MovieSource& source, std::vector<int16_t>& out, int frames) {
  FfmpegMovie& m = movie_of(source);
  if (!m.audio) return false;
  const size_t wanted = out.size() + static_cast<size_t>(std::max(frames, 1)) * kMixChannels;
  int errors = 0;
  while (out.size() < wanted) {
    const int received = avcodec_receive_frame(m.audio, m.sound);
    if (received == 0) {
      if (sound_ready(source, m.sound, out)) {
        if (!m.sound_started) {
          const AVStream* stream = m.format->streams[m.audio_stream];
          const AVRational video_base = m.format->streams[m.video_stream]->time_base;
          const int64_t start_ms = stamp_ms(m.sound->best_effort_timestamp, 0, stream->time_base, 0);
          const int64_t origin_ms = stamp_ms(m.origin, 0, video_base, 0);
          sound_align_start(source, start_ms - origin_ms, out);
          m.sound_started = true;
        }
        sound_append(source, m.sound->extended_data, m.sound->nb_samples, out);
      }
      av_frame_unref(m.sound);
      continue;
    }
    if (received == AVERROR_EOF) {
      sound_flush(source, out);
      return false;
    }
    if (received != AVERROR(EAGAIN) && ++errors > kMaxDecodeErrors) return false;
    if (m.audio_packets.empty()) {
      if (!m.input_ended) {
        if (m.video_bytes > kMaxQueuedBytes) return true;  // the pictures have to catch up first
        read_packet(source, m);
      } else if (!m.audio_flushed) {
        avcodec_send_packet(m.audio, nullptr);
        m.audio_flushed = true;
      } else {
        sound_flush(source, out);
        return false;
      }
      continue;
    }
    AVPacket* packet = take_packet(m.audio_packets, m.audio_bytes);
    avcodec_send_packet(m.audio, packet);
    av_packet_free(&packet);
  }
  return true;
}

void ffmpeg_catch_up(MovieSource& source, bool catching_up) {
  movie_of(source).video->skip_frame = catching_up ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

}  // namespace

const MovieBackend kFfmpegMovieBackend = {"FFmpeg", ffmpeg_open, ffmpeg_next_picture, ffmpeg_copy_picture,
                                          ffmpeg_read_sound, ffmpeg_close, ffmpeg_catch_up};
