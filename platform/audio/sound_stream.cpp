// sound_stream.cpp — the decoding thread that fills a sound while it plays.
//
// Thread rule:
//   - The start (main thread) decodes the first part itself, then hands the
//     reader, its state and the file's bytes to one decoding thread, which
//     alone touches them until it ends. The main thread takes them back only
//     after joining it (the deleter).
//   - The samples go into a GrowingPcm (growing_pcm.h): written by this file
//     alone, on one thread at a time, read by the mixer. Its buffer never
//     moves, so the audio thread never reads memory that is reallocated.
//   - `stop` asks the thread to end after the block it is decoding (a block
//     is about 1.5 s of sound, a few milliseconds of work).
//   - `lock` and `changed` only wake whoever waits for more frames
//     (sound_stream_wait_for); the frames themselves are published by the
//     GrowingPcm's atomic count.
#include "platform/audio/sound_stream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

#include "platform/decode/sound_decode.h"

namespace {

constexpr int kBlockFrames = static_cast<int>(GrowingPcm::kSegmentFrames);  // output frames asked of a reader at once
// Room for the longest sound the readers give (their converter's limit) and what a resampler adds.
constexpr int64_t kMostFrames = kMaxSoundFrames + GrowingPcm::kSegmentFrames;
constexpr size_t kHeadBytes = 65536;  // where a WAVE's headers must end for it to be read as it plays

}  // namespace

struct SoundStream {
  std::vector<uint8_t> bytes;  // the file; the reader reads it in place
  const SoundReader* reader = nullptr;
  void* state = nullptr;  // the open reader; null once closed
  std::string name;
  std::shared_ptr<GrowingPcm> pcm = std::make_shared<GrowingPcm>(kMostFrames);
  std::vector<int16_t> scratch;  // one block, as the reader hands it over

  std::atomic<bool> stop{false};
  std::thread thread;
  std::mutex lock;
  std::condition_variable changed;

  void close_reader() {
    if (state) reader->close(state);
    state = nullptr;
    std::vector<uint8_t>().swap(bytes);
  }
  ~SoundStream() {
    stop = true;
    if (thread.joinable()) thread.join();
    close_reader();
  }
};

void SoundStreamDeleter::operator()(SoundStream* stream) const { delete stream; }

namespace {

void wake_waiters(SoundStream& s) {
  { std::lock_guard<std::mutex> hold(s.lock); }  // a waiter between its check and its sleep still gets woken
  s.changed.notify_all();
}

// Decodes one block into the samples; kMore to go on.
SoundRead decode_block(SoundStream& s, SoundReport& report) {
  SoundRead result;
  try {
    s.scratch.clear();
    result = s.reader->read(s.state, s.scratch, kBlockFrames, report);
    const int64_t frames = static_cast<int64_t>(s.scratch.size()) / 2;
    if (s.pcm->append(s.scratch.data(), frames) < frames) result = SoundRead::kFailed, sound_fail(report, "too long");
  } catch (const std::bad_alloc&) {
    result = SoundRead::kFailed, sound_fail(report, "out of memory");
  } catch (const std::length_error&) {
    result = SoundRead::kFailed, sound_fail(report, "out of memory");
  }
  wake_waiters(s);
  return result;
}

void finish(SoundStream& s, SoundRead result, const SoundReport& report) {
  s.pcm->finish();
  wake_waiters(s);
  if (result == SoundRead::kFailed)
    std::fprintf(stderr, "sound: warning: \"%s\": %s; it ends where decoding stopped\n", s.name.c_str(),
                 report.why.c_str());
  else if (!report.warning.empty())
    std::fprintf(stderr, "sound: warning: \"%s\": %s\n", s.name.c_str(), report.warning.c_str());
  s.close_reader();
  std::vector<int16_t>().swap(s.scratch);
}

// The decoder runs far ahead of the music; on a busy machine it yields the
// cores to the main loop and the audio thread, whose first frames it would
// otherwise delay (a start-up's first iteration late by 10 ms is not presented).
void lower_priority() {
#ifdef __linux__
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);  // this thread only, on Linux
#endif
}

void decode_rest(SoundStream* s) {
  lower_priority();
  SoundReport report;
  SoundRead result = SoundRead::kMore;
  while (result == SoundRead::kMore && !s->stop.load(std::memory_order_relaxed)) result = decode_block(*s, report);
  if (result == SoundRead::kMore) result = SoundRead::kEnd;  // asked to stop: nobody listens any more
  finish(*s, result, report);
}

}  // namespace

SoundStreamPtr sound_stream_start(std::vector<uint8_t> bytes, const SoundReader& reader, void* state,
                                  const SoundInfo& info, const std::string& name, SoundReport& report) {
  (void)info;  // the segments make room as the sound grows, whatever length the format stated
  SoundStreamPtr s;
  try {
    s.reset(new SoundStream);
  } catch (const std::bad_alloc&) {
    reader.close(state);
    sound_fail(report, "out of memory");
    return nullptr;
  }
  s->bytes = std::move(bytes);  // a moved vector keeps its buffer: the reader's pointers stay good
  s->reader = &reader;
  s->state = state;
  s->name = name;
  SoundRead result = SoundRead::kMore;
  while (result == SoundRead::kMore && s->pcm->progress().frames < kFirstPartFrames)
    result = decode_block(*s, report);
  if (result == SoundRead::kFailed) return nullptr;  // what a whole decode would have said, and nothing plays
  if (result == SoundRead::kEnd) {
    finish(*s, result, report);
    return s;
  }
  try {
    s->thread = std::thread(decode_rest, s.get());
  } catch (const std::system_error&) {
    decode_rest(s.get());  // no thread to be had: decode the rest now, as before
  }
  return s;
}

std::shared_ptr<const GrowingPcm> sound_stream_pcm(const SoundStream& stream) { return stream.pcm; }

bool sound_stream_wait_for(SoundStream& s, int64_t frame, int64_t timeout_ns) {
  std::unique_lock<std::mutex> hold(s.lock);
  s.changed.wait_for(hold, std::chrono::nanoseconds(timeout_ns), [&] {
    const GrowingPcm::Progress p = s.pcm->progress();
    return p.frames >= frame || p.done;
  });
  return s.pcm->progress().frames >= frame;
}

SoundStreamPtr sound_stream_open_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string why;
  int fd;
  size_t size;
  bool read = open_sound_file(path, fd, size, why);
  SoundReport report;
  const SoundReader* reader = nullptr;
  void* state = nullptr;
  SoundInfo info;
  bool opened = false;
  try {
    // A PCM WAVE is read from the file as it plays; everything else is read whole first.
    if (read) read = read_sound_bytes(fd, std::min(size, kHeadBytes), bytes, why);
    if (read && pcm_wave_open_file(fd, bytes.data(), bytes.size(), size, &state, info) == SoundOpen::kOpened) {
      fd = -1;  // the reader's now
      bytes.clear();
      reader = &kPcmWaveReader;
      opened = true;
    } else {
      if (read) read = read_sound_bytes(fd, size, bytes, why);
      if (read) opened = open_sound_reader(bytes.data(), bytes.size(), reader, state, info, report);
    }
  } catch (const std::bad_alloc&) {
    opened = sound_fail(report, "out of memory");
  }
  if (fd >= 0) close(fd);
  if (!read) {
    std::fprintf(stderr, "sound: cannot load \"%s\": %s\n", path.c_str(), why.c_str());
    return nullptr;
  }
  SoundStreamPtr stream;
  if (opened) stream = sound_stream_start(std::move(bytes), *reader, state, info, path, report);
  if (!stream) std::fprintf(stderr, "sound: cannot load \"%s\": %s\n", path.c_str(), report.why.c_str());
  return stream;
}
