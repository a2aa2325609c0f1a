// sound_vorbis.cpp — Ogg Vorbis through libvorbisfile over memory callbacks.
//
// A single stream is opened seekable: libvorbisfile then knows the length
// (ov_pcm_total), which open reports so the caller can reserve the output.
// A chained file (several streams one after another, each of any shape)
// is read as a stream instead, link after link: opened seekable, libvorbis
// 1.3.7 leaks the headers of a link when a later link is damaged
// (_bisect_forward_serialno returns without clearing them), and the stream
// path has no such leak.
//
// While the stream is 44100 Hz stereo, ov_read writes straight into the
// output (the fast path: no copy, no converter). Any other shape goes
// through a scratch buffer and the SoundConverter with Vorbis channel order.
// Data cut or damaged inside the audio keeps what decoded before it, with a
// warning; a file from which no audio comes at all fails.
#include <algorithm>
#include <cstring>
#include <memory>

#include <vorbis/vorbisfile.h>

#include "platform/decode/sound_reader.h"

namespace {

constexpr int kReadSamples = 16384;      // int16 values kept free for each ov_read call at least
constexpr int kMaxReadBytes = 1 << 21;   // one ov_read call writes at most this much (it stops at a packet anyway)
constexpr int kMaxIdleTurns = 4096;      // holes in a row before the data counts as damaged
constexpr double kMaxFramesPerByte = 512;  // a hostile last page can claim any length: trust it only this far
constexpr double kMinPlausibleFrames = 1 << 20;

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

int clamp_rate(long rate) { return static_cast<int>(std::min<long>(std::max<long>(rate, 0), INT32_MAX)); }

struct Vorbis {
  MemorySource source{};
  OggVorbis_File file{};
  bool open = false;
  SoundConverter converter{kMaxSoundFrames};
  std::vector<char> scratch;
  int link = -1;
  int idle_turns = 0;
  ~Vorbis() {
    if (open) ov_clear(&file);
  }
};

bool configure_for_link(Vorbis& v, const vorbis_info* info, std::vector<int16_t>& out, SoundReport& report) {
  if (!info) return sound_fail(report, "Vorbis stream without stream info");
  AVChannelLayout layout{};
  const int* map = nullptr;
  const bool known = vorbis_channel_order(info->channels, layout, map);
  const bool ok = v.converter.configure(info->channels, clamp_rate(info->rate), AV_SAMPLE_FMT_S16,
                                        known ? &layout : nullptr, map, out, report);
  if (known) av_channel_layout_uninit(&layout);  // nothing to free otherwise, and no need to load libavutil
  return ok;
}

SoundOpen vorbis_open(const uint8_t* data, size_t size, void** state, SoundInfo& info, SoundReport& report) {
  auto v = std::make_unique<Vorbis>();
  v->source = MemorySource{data, size, 0};
  const bool chained = may_be_chained_ogg(data, size);
  // No close callback: the memory is not ours.
  const ov_callbacks callbacks = {ogg_read, chained ? nullptr : ogg_seek, nullptr, ogg_tell};
  const int opened = ov_open_callbacks(&v->source, &v->file, nullptr, 0, callbacks);
  if (opened < 0) {  // libvorbisfile has already cleaned up after a failed open
    if (size < 4 || std::memcmp(data, "OggS", 4) != 0) return SoundOpen::kNotMine;
    sound_fail(report, opened == OV_ENOTVORBIS ? "an Ogg file, but not Ogg Vorbis"
                                               : "an Ogg Vorbis file with damaged or missing headers");
    return SoundOpen::kFailed;
  }
  v->open = true;
  const vorbis_info* first = ov_info(&v->file, -1);
  std::vector<int16_t> nothing;  // a fresh converter has nothing to drain
  if (!configure_for_link(*v, first, nothing, report)) return SoundOpen::kFailed;
  info.channels = first->channels;
  info.rate = clamp_rate(first->rate);
  const ogg_int64_t total = chained ? -1 : ov_pcm_total(&v->file, -1);
  if (total > 0) {
    const double frames = static_cast<double>(total) * kMixRate / static_cast<double>(first->rate);
    const double plausible = std::max(static_cast<double>(size) * kMaxFramesPerByte, kMinPlausibleFrames);
    info.frames = static_cast<int64_t>(std::min({frames, plausible, static_cast<double>(kMaxSoundFrames)}));
  }
  *state = v.release();
  return SoundOpen::kOpened;
}

// One ov_read; the samples land in `out` (fast path) or go through the converter. kMore to go on.
SoundRead read_once(Vorbis& v, std::vector<int16_t>& out, size_t& used, SoundReport& report) {
  char* target;
  int room;
  if (v.converter.copies_stereo()) {
    if (out.size() - used < kReadSamples) out.resize(used + 4 * kReadSamples);
    target = reinterpret_cast<char*>(out.data() + used);
    room = static_cast<int>(std::min<size_t>((out.size() - used) * 2, kMaxReadBytes));
  } else {
    v.scratch.resize(2 * kReadSamples);
    target = v.scratch.data();
    room = static_cast<int>(v.scratch.size());
  }
  const long got = ov_read(&v.file, target, room, /*bigendianp=*/0, /*word=*/2, /*sgned=*/1, &v.link);
  if (got <= 0) {
    if (got == 0) return SoundRead::kEnd;
    if (got == OV_HOLE && ++v.idle_turns < kMaxIdleTurns) return SoundRead::kMore;  // a gap; go on after it
    if (v.converter.produced_frames() == 0) return sound_fail(report, "damaged Ogg Vorbis data"), SoundRead::kFailed;
    report.warning = "damaged Ogg Vorbis data; decoded what came before it";
    return SoundRead::kEnd;
  }
  v.idle_turns = 0;
  const vorbis_info* info = ov_info(&v.file, v.link);
  if (!info || info->channels <= 0) return sound_fail(report, "Vorbis stream without stream info"), SoundRead::kFailed;
  const bool same_shape = v.converter.matches(info->channels, clamp_rate(info->rate), AV_SAMPLE_FMT_S16);
  const int frames = static_cast<int>(static_cast<size_t>(got) / (2 * static_cast<size_t>(info->channels)));
  if (same_shape && v.converter.copies_stereo()) {
    if (!v.converter.room_for(frames, report)) return SoundRead::kFailed;
    v.converter.count_copied(frames);
    used += 2 * static_cast<size_t>(frames);
    return SoundRead::kMore;
  }
  if (v.converter.copies_stereo()) v.scratch.assign(target, target + got);  // a chained stream of another shape
  out.resize(used);
  if (!same_shape && !configure_for_link(v, info, out, report)) return SoundRead::kFailed;
  const uint8_t* plane = reinterpret_cast<const uint8_t*>(v.scratch.data());
  if (!v.converter.push(&plane, frames, out, report)) return SoundRead::kFailed;
  used = out.size();
  return SoundRead::kMore;
}

SoundRead vorbis_read(void* state, std::vector<int16_t>& out, int frames, SoundReport& report) {
  Vorbis& v = *static_cast<Vorbis*>(state);
  const int64_t target = v.converter.produced_frames() + frames;
  // `out` may be longer than `used` while the fast path writes into it; it is cut back before returning.
  size_t used = out.size();
  // The fast path writes into `out` itself: make room for the block at once (one zero-filling pass), within
  // what the caller reserved, so that the vector is not moved to a bigger one near the end of the sound.
  if (v.converter.copies_stereo())
    out.resize(std::min(used + 2 * static_cast<size_t>(frames) + kReadSamples,
                        std::max(out.capacity(), used + 4 * static_cast<size_t>(kReadSamples))));
  SoundRead result = SoundRead::kMore;
  while (result == SoundRead::kMore && v.converter.produced_frames() < target)
    result = read_once(v, out, used, report);
  out.resize(used);
  if (result != SoundRead::kEnd) return result;
  if (!v.converter.drain(out, report)) return SoundRead::kFailed;
  if (v.converter.produced_frames() == 0) return sound_fail(report, "the Ogg Vorbis stream holds no audio"), SoundRead::kFailed;
  return SoundRead::kEnd;
}

void vorbis_close(void* state) { delete static_cast<Vorbis*>(state); }

}  // namespace

const SoundReader kVorbisReader = {"Ogg Vorbis", vorbis_open, vorbis_read, vorbis_close};
