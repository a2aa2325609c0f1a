// growing_pcm.h — decoded sound that a decoding thread fills while the mixer
// already plays it.
//
// Thread rule (one writer, any number of readers):
//   - The writer is the decoding thread of sound_stream.cpp, alone. Readers
//     are the output's audio thread (through the mixer) and the main thread.
//   - The samples live in segments of kSegmentFrames frames. The table of
//     segments is allocated once, at its final size, in the constructor; a
//     segment is allocated before any of its frames is published and is never
//     moved or freed until the GrowingPcm itself goes. So nothing a reader
//     reads is ever reallocated under it: there is no vector that grows.
//   - `progress` publishes the frames written and whether the writer is done,
//     in one word: (frames << 1) | done. The writer fills the samples (and the
//     segment pointers) first, then stores `progress` with release; a reader
//     loads it with acquire and reads only frames below the count, which are
//     final. Reading count and done from one load means a reader that sees
//     "done" also sees the final count.
//   - Readers never write; the writer never rewrites a published frame.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

struct GrowingPcm {
  static constexpr int kSegmentShift = 16;  // 65536 frames, about 1.5 s, 256 KiB per segment
  static constexpr int64_t kSegmentFrames = int64_t{1} << kSegmentShift;

  struct Progress {
    int64_t frames;
    bool done;
  };

  explicit GrowingPcm(int64_t max_frames)
      : segment_count((std::max<int64_t>(max_frames, 1) + kSegmentFrames - 1) / kSegmentFrames),
        segments(new std::unique_ptr<int16_t[]>[static_cast<size_t>(segment_count)]) {}

  Progress progress() const {
    const int64_t word = progress_word.load(std::memory_order_acquire);
    return {word >> 1, (word & 1) != 0};
  }

  // Readers: the interleaved stereo frame `frame` (below progress().frames)
  // and, in `run`, how many frames follow it contiguously in the same segment.
  const int16_t* at(int64_t frame, int64_t& run) const {
    const int64_t offset = frame & (kSegmentFrames - 1);
    run = kSegmentFrames - offset;
    return segments[static_cast<size_t>(frame >> kSegmentShift)].get() + offset * 2;
  }

  // Writer: appends frames and publishes them; returns how many fitted (fewer
  // once the table is full). May throw std::bad_alloc, having published nothing new.
  int64_t append(const int16_t* samples, int64_t frames) {
    const int64_t start = written;
    const int64_t fit = std::min(frames, segment_count * kSegmentFrames - start);
    for (int64_t done = 0; done < fit;) {
      const int64_t frame = start + done;
      const size_t segment = static_cast<size_t>(frame >> kSegmentShift);
      if (!segments[segment]) segments[segment].reset(new int16_t[2 * kSegmentFrames]);  // left uninitialised
      int64_t run;
      int16_t* to = const_cast<int16_t*>(at(frame, run));
      run = std::min(run, fit - done);
      std::memcpy(to, samples + done * 2, static_cast<size_t>(run) * 2 * sizeof(int16_t));
      done += run;
    }
    written = start + fit;
    progress_word.store(written << 1, std::memory_order_release);
    return fit;
  }
  void finish() { progress_word.store((written << 1) | 1, std::memory_order_release); }

 private:
  const int64_t segment_count;
  const std::unique_ptr<std::unique_ptr<int16_t[]>[]> segments;
  int64_t written = 0;  // the writer's own count
  std::atomic<int64_t> progress_word{0};
};
