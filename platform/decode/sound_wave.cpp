// sound_wave.cpp — RIFF WAVE files: the chunk walk and two readers.
//
// kPcmWaveReader takes integer PCM (8/16/24/32-bit) and 32/64-bit float
// data: our own chunk walk finds "fmt " and "data", then the samples go to
// the converter in place (24-bit ones widened to 32 first). kOtherWaveReader
// takes every other encoding (ADPCM, mu-law, a-law, MP3-in-WAV, ...) and
// hands the whole file to FFmpeg with the "wav" demuxer forced.
//
// A "data" chunk that claims more bytes than the file holds (streaming
// writers put 0xFFFFFFFF there, a recorder that died leaves it short, a
// hostile file claims 4 GiB) is decoded up to the last whole sample frame
// that is really there, with a warning. A file cut inside its headers fails.
// The length is known up front: data bytes over the frame size.
// Every size read from the file is checked against the bytes really there.
//
// A PCM WAVE is the one format whose samples need no decoding, and its
// bytes are most of a song's size (42 MB for four minutes): read whole
// before the first part plays, they would be most of the start-up. So
// pcm_wave_open_file walks the headers in the file's first bytes and then
// reads the samples block by block from the open file (not mapped: a file
// truncated while mapped would kill the process with SIGBUS); a file whose
// headers do not fit in those bytes, or that this reader refuses, is read
// whole. docs/startup.md.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#include <unistd.h>

#include "platform/os/files.h"

#include "platform/decode/ffmpeg_dl.h"
#include "platform/decode/sound_reader.h"

namespace {

struct WaveInfo {
  bool has_fmt = false;
  uint16_t tag = 0;  // format tag; for WAVE_FORMAT_EXTENSIBLE the sub-format's
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  uint32_t channel_mask = 0;
  bool has_data = false;
  const uint8_t* data = nullptr;  // in memory; for a file read in blocks, where its head ends at most
  size_t data_offset = 0;      // from the start of the file
  size_t data_bytes = 0;       // bytes really there
  uint64_t data_claimed = 0;   // bytes the chunk header claims
  std::string problem;         // why the walk stopped before a usable data chunk
  bool past_head = false;      // a header lies beyond the bytes in memory (a file read in blocks)
};

// The RIFF layout: "RIFF", size, "WAVE", then chunks of a 4-byte id, a 4-byte size and the body
// (padded to an even length). The "fmt " body: tag, channels, rate, byte rate, block align, bits
// (16 bytes); WAVE_FORMAT_EXTENSIBLE adds an extension size, valid bits, channel mask and a
// sub-format GUID (40 bytes in all, an extension of at least 22).
constexpr size_t kRiffHeaderBytes = 12;
constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kFmtBytes = 16;
constexpr size_t kExtensibleFmtBytes = 40;
constexpr uint16_t kExtensionBytes = 22;
constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagExtensible = 0xFFFE;

bool is_riff_wave(const uint8_t* p, size_t size) {
  return size >= kRiffHeaderBytes && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0;
}

std::string chunk_name(const uint8_t* id) {
  std::string name;
  for (int i = 0; i < 4; ++i) name += (id[i] >= 0x20 && id[i] < 0x7F) ? static_cast<char>(id[i]) : '?';
  return name;
}

// `size` is the file's; the first `in_memory` of its bytes are at `p` (all of them, except for a file read in blocks).
void walk_wave(const uint8_t* p, size_t in_memory, size_t size, WaveInfo& w) {
  size_t pos = kRiffHeaderBytes;  // invariant: pos <= size; every step moves at least a chunk header on
  while (size - pos >= kChunkHeaderBytes) {
    if (in_memory - std::min(in_memory, pos) < kChunkHeaderBytes) {
      w.past_head = true;
      return;
    }
    const uint8_t* chunk = p + pos;
    const uint32_t claimed = le32(chunk + 4);
    const size_t body = pos + kChunkHeaderBytes;
    const size_t available = size - body;
    const size_t present = std::min<uint64_t>(claimed, available);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !w.has_fmt) {
      if (present < kFmtBytes) {
        w.problem = "the fmt chunk is too short";
        return;
      }
      if (in_memory - std::min(in_memory, body) < std::min(present, kExtensibleFmtBytes)) {
        w.past_head = true;
        return;
      }
      const uint8_t* f = p + body;
      w.tag = le16(f);
      w.channels = le16(f + 2);
      w.rate = le32(f + 4);
      w.bits = le16(f + 14);
      if (w.tag == kTagExtensible && present >= kExtensibleFmtBytes && le16(f + 16) >= kExtensionBytes) {
        static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        w.channel_mask = le32(f + 20);
        if (std::memcmp(f + 26, kGuidTail, sizeof kGuidTail) == 0) w.tag = le16(f + 24);
      }
      w.has_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0 && !w.has_data) {
      w.has_data = true;
      w.data = p + std::min(body, in_memory);
      w.data_offset = body;
      w.data_bytes = present;
      w.data_claimed = claimed;
      if (w.has_fmt) return;
    }
    const uint64_t next = uint64_t{body} + claimed + (claimed & 1);
    if (next > size) {
      if (!w.has_data || !w.has_fmt)
        w.problem = sound_format("chunk '%s' claims %" PRIu32 " bytes, past the end of the file",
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

void note_short_data(const WaveInfo& w, SoundReport& report) {
  if (w.data_claimed > w.data_bytes)
    report.warning = sound_format(
        "the data chunk claims %" PRIu64 " bytes but only %" PRIu64 " are in the file; decoded what is there",
        w.data_claimed, uint64_t{w.data_bytes});
}

// Walks the chunks; kNotMine when the bytes are no RIFF WAVE, kFailed when no usable fmt and data are found.
SoundOpen find_chunks(const uint8_t* data, size_t size, WaveInfo& wave, SoundReport& report) {
  if (!is_riff_wave(data, size)) return SoundOpen::kNotMine;
  walk_wave(data, size, size, wave);
  if (!wave.has_fmt || !wave.has_data) return sound_fail(report, "WAVE: " + wave.problem), SoundOpen::kFailed;
  return SoundOpen::kOpened;
}

bool is_pcm(const WaveInfo& w) { return w.tag == kTagPcm || w.tag == kTagFloat; }

// ---------------------------------------------------------------------------
// PCM and float data, read in place.

struct PcmWave {
  WaveInfo wave;
  AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
  bool unpack24 = false;  // 3-byte samples are widened to the top of an int32 first
  size_t frame_bytes = 0;
  size_t frames = 0;  // whole input frames really in the file
  size_t done = 0;
  SoundConverter converter{kMaxSoundFrames};
  std::vector<int32_t> wide;
  int fd = -1;                 // the open file when the samples are read from it in blocks, owned
  std::vector<uint8_t> block;  // the samples of one block, read from the file
  ~PcmWave() {
    if (fd >= 0) close(fd);
  }
};

// Reads the next `count` input frames' bytes from the file into p.block; fewer when the file has shrunk
// since it was opened (then the sound ends there, with the warning of a short data chunk).
size_t read_from_file(PcmWave& p, size_t count, SoundReport& report) {
  const size_t want = count * p.frame_bytes;
  p.block.resize(want);
  size_t got = 0;
  while (got < want) {
    const ssize_t n = pread(p.fd, p.block.data() + got, want - got,
                            static_cast<int64_t>(p.wave.data_offset + p.done * p.frame_bytes + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sound_fail(report, std::string("PCM WAVE: read error: ") + std::strerror(errno)), SIZE_MAX;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < want) {  // what the walk counted is no longer there
    p.frames = p.done + got / p.frame_bytes;
    p.wave.data_bytes = p.frames * p.frame_bytes;
  }
  return got / p.frame_bytes;
}

AVSampleFormat pcm_sample_format(const WaveInfo& w, bool& unpack24) {
  unpack24 = false;
  if (w.tag == kTagFloat) return w.bits == 32 ? AV_SAMPLE_FMT_FLT : w.bits == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_NONE;
  switch ((w.bits + 7) / 8) {
    case 1: return AV_SAMPLE_FMT_U8;
    case 2: return AV_SAMPLE_FMT_S16;
    case 3: unpack24 = true; return AV_SAMPLE_FMT_S32;
    case 4: return AV_SAMPLE_FMT_S32;
    default: return AV_SAMPLE_FMT_NONE;
  }
}

// Checks the format and sets the converter up; false with report.why (without the "PCM WAVE: " prefix).
bool set_up_pcm(PcmWave& p, std::vector<int16_t>& scratch, SoundInfo& info, SoundReport& report) {
  const WaveInfo& w = p.wave;
  const int channels = w.channels;
  p.fmt = pcm_sample_format(w, p.unpack24);
  if (p.fmt == AV_SAMPLE_FMT_NONE)
    return sound_fail(report, sound_format("unsupported PCM sample size of %d bits", int(w.bits)));
  if (channels < 1 || channels > kMaxSoundChannels)
    return sound_fail(report, sound_format("unsupported channel count %d", channels));
  p.frame_bytes = static_cast<size_t>((w.bits + 7) / 8) * channels;
  p.frames = w.data_bytes / p.frame_bytes;
  if (p.frames == 0) return sound_fail(report, "the data chunk holds no audio");

  AVChannelLayout mask_layout{};
  const AVChannelLayout* layout = nullptr;
  std::string no_ffmpeg;  // told by the converter when it needs FFmpeg; a copied stereo WAVE does not
  if (w.channel_mask != 0 && __builtin_popcount(w.channel_mask) == channels && ffmpeg_dl::ready(no_ffmpeg) &&
      av_channel_layout_from_mask(&mask_layout, w.channel_mask) == 0)
    layout = &mask_layout;
  const int rate = static_cast<int>(std::min<uint32_t>(w.rate, INT32_MAX));
  const bool configured = p.converter.configure(channels, rate, p.fmt, layout, nullptr, scratch, report);
  if (layout) av_channel_layout_uninit(&mask_layout);  // a plain WAVE never loads libavutil (ffmpeg_dl.h)
  if (!configured) return false;
  info = SoundInfo{channels, rate, static_cast<int64_t>(p.frames) * kMixRate / rate};
  return p.converter.room_for(info.frames, report);
}

SoundOpen pcm_open(const uint8_t* data, size_t size, void** state, SoundInfo& info, SoundReport& report) {
  auto pcm = std::make_unique<PcmWave>();
  const SoundOpen found = find_chunks(data, size, pcm->wave, report);
  if (found != SoundOpen::kOpened) return found;
  if (!is_pcm(pcm->wave)) return SoundOpen::kNotMine;
  std::vector<int16_t> nothing;  // a fresh converter has nothing to drain
  if (!set_up_pcm(*pcm, nothing, info, report)) return sound_fail(report, "PCM WAVE: " + report.why), SoundOpen::kFailed;
  *state = pcm.release();
  return SoundOpen::kOpened;
}

SoundRead pcm_read(void* state, std::vector<int16_t>& out, int frames, SoundReport& report) {
  PcmWave& p = *static_cast<PcmWave*>(state);
  const WaveInfo& w = p.wave;
  // Input frames that make about `frames` output frames.
  const size_t wanted = std::max<size_t>(1, static_cast<size_t>(frames) * w.rate / kMixRate);
  size_t count = std::min(p.frames - p.done, wanted);
  const uint8_t* src = nullptr;
  if (count > 0 && p.fd >= 0) {
    count = read_from_file(p, count, report);
    if (count == SIZE_MAX) return SoundRead::kFailed;
    src = p.block.data();
  } else if (count > 0) {
    src = w.data + p.done * p.frame_bytes;
  }
  if (count > 0) {
    if (p.unpack24) {
      const size_t samples = count * w.channels;
      p.wide.resize(samples);
      for (size_t i = 0; i < samples; ++i) {
        const uint8_t* s = src + 3 * i;
        p.wide[i] = static_cast<int32_t>((uint32_t{s[0]} << 8) | (uint32_t{s[1]} << 16) | (uint32_t{s[2]} << 24));
      }
      src = reinterpret_cast<const uint8_t*>(p.wide.data());
    }
    if (!p.converter.push(&src, static_cast<int>(count), out, report)) {
      report.why = "PCM WAVE: " + report.why;
      return SoundRead::kFailed;
    }
    p.done += count;
    if (p.done < p.frames) return SoundRead::kMore;
  }
  if (!p.converter.drain(out, report)) return sound_fail(report, "PCM WAVE: " + report.why), SoundRead::kFailed;
  if (p.converter.produced_frames() == 0) return sound_fail(report, "PCM WAVE: no audio came out"), SoundRead::kFailed;
  note_short_data(w, report);
  return SoundRead::kEnd;
}

void pcm_close(void* state) { delete static_cast<PcmWave*>(state); }

// ---------------------------------------------------------------------------
// Every other encoding, through FFmpeg.

struct OtherWave {
  WaveInfo wave;
  FfmpegSound* sound = nullptr;
};

SoundOpen other_open(const uint8_t* data, size_t size, void** state, SoundInfo& info, SoundReport& report) {
  auto other = std::make_unique<OtherWave>();
  const SoundOpen found = find_chunks(data, size, other->wave, report);
  if (found != SoundOpen::kOpened) return found;
  if (is_pcm(other->wave)) return SoundOpen::kNotMine;
  const std::string prefix = sound_format("WAVE with encoding 0x%04x: ", other->wave.tag);
  other->sound = ffmpeg_sound_open(data, size, "wav", prefix, info, report);
  if (!other->sound) return SoundOpen::kFailed;
  *state = other.release();
  return SoundOpen::kOpened;
}

SoundRead other_read(void* state, std::vector<int16_t>& out, int frames, SoundReport& report) {
  OtherWave& other = *static_cast<OtherWave*>(state);
  const SoundRead result = ffmpeg_sound_read(other.sound, out, frames, report);
  if (result == SoundRead::kEnd) note_short_data(other.wave, report);
  return result;
}

void other_close(void* state) {
  auto* other = static_cast<OtherWave*>(state);
  ffmpeg_sound_close(other->sound);
  delete other;
}

}  // namespace

SoundOpen pcm_wave_open_file(int fd, const uint8_t* head, size_t head_size, size_t file_size, void** state,
                             SoundInfo& info) {
  if (!is_riff_wave(head, head_size)) return SoundOpen::kNotMine;
  auto pcm = std::make_unique<PcmWave>();
  walk_wave(head, head_size, file_size, pcm->wave);
  if (pcm->wave.past_head || !pcm->wave.has_fmt || !pcm->wave.has_data || !is_pcm(pcm->wave)) return SoundOpen::kNotMine;
  std::vector<int16_t> nothing;
  SoundReport unsaid;  // a refusal is said by the whole-file reader, in its words
  if (!set_up_pcm(*pcm, nothing, info, unsaid)) return SoundOpen::kNotMine;
  pcm->fd = fd;
  *state = pcm.release();
  return SoundOpen::kOpened;
}

const SoundReader kPcmWaveReader = {"PCM WAVE", pcm_open, pcm_read, pcm_close};
const SoundReader kOtherWaveReader = {"WAVE", other_open, other_read, other_close};
