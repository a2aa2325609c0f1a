// stretch_worker.h — the stretcher's side of slowed playback: Rubber Band's
// on Linux (stretch.cpp), SoundTouch's on Windows (stretch_windows.cpp).
// stretch_voice.cpp owns the stream voice and the thread this runs on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/audio/mixer.h"
#include "platform/stretch.h"

constexpr int kStretchStreamFrames = kMixRate / 2;  // up to half a second queued: a busy machine does not starve it

// Fills the stream voice with the music from source frame `from` on, slowed to `speed`, so that stream
// frame n is source frame from + n x speed; finishes the stream at the music's end. Returns when
// `running` turns false or the stream is finished.
void stretch_into(int voice, std::shared_ptr<const PcmBuffer> pcm, int64_t from, double speed,
                  const std::atomic<bool>& running);
