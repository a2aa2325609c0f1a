// voice_timeline.cpp — see voice_timeline.h.
#include "platform/audio/voice_timeline.h"

#include <algorithm>

// Lookups rely on spans lying in rising device order: timeline_add appends at the end,
// timeline_rewind cuts from it. A restart clears `resumed`, so a mid-way resume has to be marked
// after this call.
void timeline_restart(VoiceTimeline& t, int64_t position) {
  t.floor = position;
  t.resumed = false;
  t.resume_device = 0;
  t.count = 0;
}

void timeline_add(VoiceTimeline& t, int64_t device, int64_t position, int64_t frames) {
  if (frames <= 0) return;
  if (t.count > 0) {
    HeardSpan& last = t.spans[t.count - 1];
    // Both numberings must continue; a gap in either needs its own span.
    if (last.device + last.frames == device && last.position + last.frames == position) {
      last.frames += frames;
      return;
    }
  }
  if (t.count == kMaxHeardSpans) {
    // The oldest span has long been heard: everything buffered is far shorter than this many renders.
    std::copy(t.spans + 1, t.spans + kMaxHeardSpans, t.spans);
    --t.count;
  }
  t.spans[t.count++] = HeardSpan{device, position, frames};
}

int64_t timeline_rewind(VoiceTimeline& t, int64_t device) {
  int64_t again = -1;
  while (t.count > 0) {
    HeardSpan& last = t.spans[t.count - 1];
    if (last.device + last.frames <= device) break;
    if (last.device >= device) {
      // Walking backwards, the last value kept belongs to the earliest frame taken back.
      again = last.position;
      --t.count;
    } else {
      // Span {100, 40, 50} rewound to 120 returns 60 and keeps 20 frames.
      again = last.position + (device - last.device);
      last.frames = device - last.device;
      break;
    }
  }
  return again;
}

int64_t heard_position(const VoiceTimeline& t, int64_t played) {
  if (t.count == 0) return t.resumed ? t.floor + std::max<int64_t>(0, played - t.resume_device) : t.floor;
  const HeardSpan& first = t.spans[0];
  if (played < first.device) {
    if (!t.resumed) return std::max(t.floor, first.position);
    // Runs on from the floor, but waits at the first span's position until that span is reached.
    return std::clamp(t.floor + (played - t.resume_device), t.floor, std::max(t.floor, first.position));
  }
  // Ends at span 0 at the latest, since played is not before first.device.
  int at = t.count - 1;
  while (t.spans[at].device > played) --at;
  const HeardSpan& span = t.spans[at];
  return std::max(t.floor, span.position + std::min(played - span.device, span.frames));
}

// With floor 1000 and resume_device 500, device 740 gives 1240, just what heard_position reaches
// there, so nothing jumps.
int64_t resumed_start(const VoiceTimeline& t, int64_t device) {
  return t.floor + std::max<int64_t>(0, device - t.resume_device);
}
