// movie_theora.cpp — the Theora movie backend: Ogg Theora with its Vorbis sound.
//
// libogg cuts the file into pages and each stream's pages into packets. The
// stream states keep the packets not yet taken, so reading ahead for the
// sound holds the video packets met on the way until the pictures need them,
// and the other way round. Pictures go through libtheora's original calls
// (theora_decode_header / _init / _packetin / _YUVout), sound through libvorbis.
// Every Theora packet after the headers is one frame, so a picture's time is
// its packet count over the frame rate. The sound's channels are in Vorbis
// order, which the SoundConverter is told (vorbis_channel_order), so a 5.1
// track mixes its centre to the middle and its right to the right.
//
// Threads: the state belongs to its MovieSource and so to one thread at a
// time (movie_decode.h); it has no lock and shares nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
#include <ogg/ogg.h>
#include <theora/theora.h>
#include <vorbis/codec.h>
}

#include "platform/decode/movie_decode.h"
#include "platform/decode/pcm_format.h"
#include "platform/decode/sound_convert.h"

struct TheoraMovie {
  int fd = -1;
  bool input_ended = false;
  ogg_sync_state sync{};

  ogg_stream_state video_stream{};
  bool video_stream_open = false;
  int video_headers = 0;
  theora_info info{};
  theora_comment comment{};
  theora_state decoder{};
  bool decoder_open = false;
  yuv_buffer picture{};
  bool have_picture = false;
  int64_t frames = 0;  // video packets taken since the headers

  ogg_stream_state sound_stream{};
  bool sound_stream_open = false;
  int sound_headers = 0;
  vorbis_info sound_info{};
  vorbis_comment sound_comment{};
  vorbis_dsp_state dsp{};
  vorbis_block block{};
  bool sound_decoder_open = false;
};

namespace {

constexpr int kReadChunk = 64 * 1024;  // bytes handed to libogg per read
constexpr unsigned kMaxPaddingPixels = 16;  // Theora codes whole 16 x 16 blocks around the picture

TheoraMovie& movie_of(MovieSource& source) { return *static_cast<TheoraMovie*>(source.state); }

long backed_up(const ogg_stream_state& stream) { return stream.body_fill - stream.body_returned; }

// The next page of the file, whatever its stream; false at the end of the file.
bool next_page(TheoraMovie& m, ogg_page& page) {
  for (;;) {
    const int result = ogg_sync_pageout(&m.sync, &page);
    if (result == 1) return true;
    if (result < 0) continue;  // bytes that were not a page were skipped
    if (m.input_ended) return false;
    char* buffer = ogg_sync_buffer(&m.sync, kReadChunk);
    const ssize_t got = buffer ? read(m.fd, buffer, kReadChunk) : -1;
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      m.input_ended = true;
      continue;
    }
    ogg_sync_wrote(&m.sync, got);
  }
}

void give_up_sound(MovieSource& source, TheoraMovie& m) {
  source.has_sound = false;
  if (m.sound_stream_open) ogg_stream_clear(&m.sound_stream);
  m.sound_stream_open = false;
}

// Hands a page to the stream it belongs to (pagein refuses a page of another serial number).
void file_page(MovieSource& source, TheoraMovie& m, ogg_page& page) {
  if (m.video_stream_open) ogg_stream_pagein(&m.video_stream, &page);
  if (!m.sound_stream_open) return;
  if (!source.has_sound) {
    give_up_sound(source, m);
    return;
  }
  ogg_stream_pagein(&m.sound_stream, &page);
  ogg_packet dropped;
  while (backed_up(m.sound_stream) > static_cast<long>(kMaxQueuedBytes) && ogg_stream_packetout(&m.sound_stream, &dropped) != 0) {
  }
}

bool size_acceptable(const theora_info& info, std::string& why) {
  if (!movie_frame_size_ok(info.frame_width, info.frame_height, why)) return false;
  if (info.width <= kMaxMovieSide + kMaxPaddingPixels && info.height <= kMaxMovieSide + kMaxPaddingPixels) return true;
  return movie_frame_size_ok(info.width, info.height, why);  // the coded frame: says what is out of range
}

// A beginning-of-stream page: keeps the stream if its first packet starts a Theora or Vorbis header.
void consider_stream(TheoraMovie& m, ogg_page& page) {
  ogg_stream_state stream;
  ogg_stream_init(&stream, ogg_page_serialno(&page));
  ogg_packet packet;
  if (ogg_stream_pagein(&stream, &page) == 0 && ogg_stream_packetout(&stream, &packet) == 1) {
    if (!m.video_stream_open && theora_decode_header(&m.info, &m.comment, &packet) >= 0) {
      m.video_stream = stream;  // the state's buffers move over with it
      m.video_stream_open = true;
      m.video_headers = 1;
      return;
    }
    if (!m.sound_stream_open && vorbis_synthesis_headerin(&m.sound_info, &m.sound_comment, &packet) >= 0) {
      m.sound_stream = stream;
      m.sound_stream_open = true;
      m.sound_headers = 1;
      return;
    }
  }
  ogg_stream_clear(&stream);
}

// Reads until both streams have their three header packets.
bool read_headers(MovieSource& source, TheoraMovie& m, std::string& why) {
  bool in_first_pages = true;  // every stream of an Ogg file starts before any data page
  ogg_packet packet;
  ogg_page page;
  while (m.video_headers < 3 || (m.sound_stream_open && m.sound_headers < 3)) {
    if (m.video_stream_open && m.video_headers < 3) {
      const int result = ogg_stream_packetout(&m.video_stream, &packet);
      if (result != 0) {
        if (result < 0 || theora_decode_header(&m.info, &m.comment, &packet) < 0) {
          why = "damaged Theora headers";
          return false;
        }
        ++m.video_headers;
        continue;
      }
    }
    if (m.sound_stream_open && m.sound_headers < 3) {
      const int result = ogg_stream_packetout(&m.sound_stream, &packet);
      if (result != 0) {
        if (result < 0 || vorbis_synthesis_headerin(&m.sound_info, &m.sound_comment, &packet) < 0)
          give_up_sound(source, m);
        else
          ++m.sound_headers;
        continue;
      }
    }
    if (m.video_stream_open && !size_acceptable(m.info, why)) return false;  // before reading on for nothing
    if (!next_page(m, page)) {
      if (m.video_headers == 3) {  // only the sound headers are missing: play without sound
        give_up_sound(source, m);
        return true;
      }
      why = m.video_stream_open ? "the Theora headers are cut short" : "no Theora video stream";
      return false;
    }
    if (ogg_page_bos(&page)) {
      if (in_first_pages) consider_stream(m, page);
      continue;
    }
    in_first_pages = false;
    if (!m.video_stream_open) {
      why = "no Theora video stream";
      return false;
    }
    file_page(source, m, page);
  }
  return true;
}

bool start_sound(MovieSource& source, TheoraMovie& m) {
  if (!m.sound_stream_open || m.sound_headers < 3) return false;
  if (vorbis_synthesis_init(&m.dsp, &m.sound_info) != 0) return false;
  if (vorbis_block_init(&m.dsp, &m.block) != 0) {
    vorbis_dsp_clear(&m.dsp);
    return false;
  }
  m.sound_decoder_open = true;
  AVChannelLayout layout{};
  const int* map = nullptr;
  const bool known = vorbis_channel_order(m.sound_info.channels, layout, map);
  const long rate = std::clamp<long>(m.sound_info.rate, 0, INT32_MAX);
  std::vector<int16_t> nothing;  // a fresh converter has nothing to hand out
  const bool ready = sound_set_format(source, m.sound_info.channels, static_cast<int>(rate), AV_SAMPLE_FMT_FLTP,
                                      known ? &layout : nullptr, map, nothing);
  av_channel_layout_uninit(&layout);
  return ready;
}

// The decoded frame really holds the picture region the headers promised.
bool picture_fits(const TheoraMovie& m) {
  const yuv_buffer& p = m.picture;
  if (!p.y || !p.u || !p.v || p.y_width < 1 || p.y_height < 1 || p.uv_width < 1 || p.uv_height < 1) return false;
  if (p.y_stride < p.y_width || p.uv_stride < p.uv_width) return false;
  if (p.uv_width > p.y_width || p.uv_height > p.y_height) return false;
  return m.info.offset_x + m.info.frame_width <= static_cast<ogg_uint32_t>(p.y_width) &&
         m.info.offset_y + m.info.frame_height <= static_cast<ogg_uint32_t>(p.y_height);
}

bool theora_next_picture(MovieSource& source);

bool theora_open(MovieSource& source, int fd, const std::string& /*name*/, std::string& why) {
  auto* movie = new TheoraMovie;
  movie->fd = fd;
  source.state = movie;
  TheoraMovie& m = *movie;
  ogg_sync_init(&m.sync);
  theora_info_init(&m.info);
  theora_comment_init(&m.comment);
  vorbis_info_init(&m.sound_info);
  vorbis_comment_init(&m.sound_comment);
  source.has_sound = true;  // until the sound headers say otherwise
  // The size is checked again here: all three headers may come in the first page.
  if (!read_headers(source, m, why) || !size_acceptable(m.info, why)) return false;
  if (m.info.fps_numerator == 0 || m.info.fps_denominator == 0) {
    why = "no frame rate in the Theora headers";
    return false;
  }
  if (theora_decode_init(&m.decoder, &m.info) != 0) {
    why = "the Theora decoder refused the headers";
    return false;
  }
  m.decoder_open = true;
  source.frame_ms = movie_frame_ms(m.info.fps_numerator, m.info.fps_denominator);
  source.width = static_cast<int>(m.info.frame_width);
  source.height = static_cast<int>(m.info.frame_height);
  if (!start_sound(source, m)) give_up_sound(source, m);
  if (!theora_next_picture(source)) {
    why = "no picture could be decoded";
    return false;
  }
  return true;
}

void theora_close(MovieSource& source) {
  auto* m = static_cast<TheoraMovie*>(source.state);
  if (!m) return;
  if (m->sound_decoder_open) {
    vorbis_block_clear(&m->block);
    vorbis_dsp_clear(&m->dsp);
  }
  vorbis_comment_clear(&m->sound_comment);
  vorbis_info_clear(&m->sound_info);
  if (m->sound_stream_open) ogg_stream_clear(&m->sound_stream);
  if (m->decoder_open) theora_clear(&m->decoder);
  theora_comment_clear(&m->comment);
  theora_info_clear(&m->info);
  if (m->video_stream_open) ogg_stream_clear(&m->video_stream);
  ogg_sync_clear(&m->sync);
  if (m->fd >= 0) close(m->fd);
  delete m;
  source.state = nullptr;
}

bool theora_next_picture(MovieSource& source) {
  TheoraMovie& m = movie_of(source);
  ogg_packet packet;
  for (;;) {
    const int result = ogg_stream_packetout(&m.video_stream, &packet);
    if (result < 0) continue;  // a hole in the data: go on with the next packet
    if (result == 0) {
      ogg_page page;
      if (!next_page(m, page)) return false;
      file_page(source, m, page);
      continue;
    }
    if (packet.bytes > 0 && (packet.packet[0] & 0x80)) continue;  // a stray header packet
    const int64_t index = m.frames++;
    if (packet.bytes > 0) {
      // An empty packet repeats the previous frame; a damaged one is left out and the previous picture stays.
      if (theora_decode_packetin(&m.decoder, &packet) != 0) continue;
      if (theora_decode_YUVout(&m.decoder, &m.picture) == 0 && picture_fits(m)) m.have_picture = true;
    }
    if (!m.have_picture) continue;
    source.picture_ms = av_rescale(index, 1000 * static_cast<int64_t>(m.info.fps_denominator), m.info.fps_numerator);
    return true;
  }
}

bool theora_copy_picture(MovieSource& source, uint32_t* pixels, int stride) {
  const TheoraMovie& m = movie_of(source);
  const yuv_buffer& p = m.picture;
  const int left = static_cast<int>(m.info.offset_x), top = static_cast<int>(m.info.offset_y);
  // Chroma may be 4:2:0, 4:2:2 or 4:4:4; the picture is cut from the coded frame at (left, top).
  const int x_shift = p.uv_width < p.y_width ? 1 : 0;
  const int y_shift = p.uv_height < p.y_height ? 1 : 0;
  const AVPixelFormat format = x_shift && y_shift ? AV_PIX_FMT_YUV420P
                               : x_shift          ? AV_PIX_FMT_YUV422P
                               : y_shift          ? AV_PIX_FMT_YUV440P
                                                  : AV_PIX_FMT_YUV444P;
  const size_t chroma_at = static_cast<size_t>(top >> y_shift) * p.uv_stride + (left >> x_shift);
  const uint8_t* planes[4] = {p.y + static_cast<size_t>(top) * p.y_stride + left, p.u + chroma_at, p.v + chroma_at,
                              nullptr};
  const int strides[4] = {p.y_stride, p.uv_stride, p.uv_stride, 0};
  const DecodedPicture picture{planes, strides, source.width, source.height, format, AVCOL_SPC_BT470BG, false};
  return movie_convert_picture(source, picture, pixels, stride);
}

bool theora_read_sound(MovieSource& source, std::vector<int16_t>& out, int frames) {
  TheoraMovie& m = movie_of(source);
  if (!m.sound_decoder_open || !m.sound_stream_open) return false;
  const size_t wanted = out.size() + static_cast<size_t>(std::max(frames, 1)) * kMixChannels;
  ogg_packet packet;
  while (out.size() < wanted) {
    float** pcm = nullptr;
    const int ready = vorbis_synthesis_pcmout(&m.dsp, &pcm);
    if (ready > 0) {
      sound_append(source, reinterpret_cast<const uint8_t* const*>(pcm), ready, out);
      vorbis_synthesis_read(&m.dsp, ready);
      continue;
    }
    const int result = ogg_stream_packetout(&m.sound_stream, &packet);
    if (result > 0) {
      if (vorbis_synthesis(&m.block, &packet) == 0) vorbis_synthesis_blockin(&m.dsp, &m.block);
      continue;
    }
    if (result < 0) continue;
    if (m.video_stream_open && backed_up(m.video_stream) > static_cast<long>(kMaxQueuedBytes)) return true;  // pictures first
    ogg_page page;
    if (!next_page(m, page)) {
      sound_flush(source, out);
      return false;
    }
    file_page(source, m, page);
  }
  return true;
}

}  // namespace

const MovieBackend kTheoraMovieBackend = {"Theora", theora_open, theora_next_picture, theora_copy_picture,
                                          theora_read_sound, theora_close, nullptr};
