/*
 * Stands in for sound, drawing and onset analysis without any device: calls are logged in
 * the_state, and playback positions are computed from fake::now_ms() whenever they are asked for.
 * A voice handle is an index into the_state.voices, so it holds only until reset() replaces the
 * state. Slowed playback and the pending analysis callback are kept in file-level variables beside
 * it.
 */
#include "tests/review/fake_review.h"

#include <algorithm>

#include "platform/analysis.h"
#include "platform/draw.h"
#include "tests/core/fake_platform.h"

namespace fake_review {
namespace {
State the_state;
}

State& state() { return the_state; }
void reset() { the_state = State{}; }

double heard_frames(const Voice& v) {
  const double length = static_cast<double>(v.pcm->size() / kPcmChannels);
  // Only a playing voice adds clock time: 500 ms after the start it has gained kPcmRate / 2
  // frames, and the min below caps it at the sound's end.
  const double running = v.playing ? (fake::now_ms() - v.started_at_ms) * kPcmRate / 1000.0 : 0;
  return std::min(length, v.position_frames + running);
}

}  // namespace fake_review

using fake_review::the_state;

bool decode_sound_pcm(const char* name, PcmBuffer& out) {
  // Logged before the lookup, so failed tries are recorded too; on failure out is left as it was.
  the_state.decoded.push_back(name);
  if (!fake::script().loadable_sounds.count(name)) return false;
  // The cast drops a partial frame before multiplying by the channels, so the buffer holds whole
  // frames.
  out.assign(static_cast<size_t>(the_state.music_seconds * kPcmRate) * kPcmChannels, 0);
  return true;
}

bool decode_movie_sound_pcm(const char* name, PcmBuffer& out) {
  the_state.decoded.push_back(name);
  if (!the_state.movies_with_sound.count(name)) return false;
  out.assign(static_cast<size_t>(the_state.music_seconds * kPcmRate) * kPcmChannels, 0);
  return true;
}

int pcm_voice_create(std::shared_ptr<const PcmBuffer> pcm) {
  fake_review::Voice v;
  v.pcm = std::move(pcm);
  the_state.voices.push_back(v);
  return static_cast<int>(the_state.voices.size()) - 1;
}

void pcm_voice_play(int voice, bool from_start) {
  auto& v = the_state.voices.at(static_cast<size_t>(voice));
  if (from_start) v.position_frames = 0;
  // Tested after the rewind, so a voice at its end starts again only with from_start or after a
  // seek.
  v.playing = v.position_frames < static_cast<double>(v.pcm->size() / kPcmChannels);
  v.started_at_ms = fake::now_ms();
}

void pcm_voice_stop(int voice) {
  auto& v = the_state.voices.at(static_cast<size_t>(voice));
  // Must come before playing is cleared, or heard_frames would leave out the time since the start.
  v.position_frames = fake_review::heard_frames(v);
  v.playing = false;
}

void pcm_voice_seek(int voice, int64_t frame) {
  auto& v = the_state.voices.at(static_cast<size_t>(voice));
  if (!v.playing) v.position_frames = static_cast<double>(frame);
}

bool pcm_voice_playing(int voice) {
  const auto& v = the_state.voices.at(static_cast<size_t>(voice));
  // The flag stays set when the sound runs out, so the position decides.
  return v.playing && fake_review::heard_frames(v) < static_cast<double>(v.pcm->size() / kPcmChannels);
}

int64_t pcm_voice_heard_frame(int voice) {
  return static_cast<int64_t>(fake_review::heard_frames(the_state.voices.at(static_cast<size_t>(voice))));
}

// The entry stays, keeping later handles valid.
void pcm_voice_release(int) {}

int draw_box(int x1, int y1, int x2, int y2, Color color, int) {
  the_state.boxes.push_back({x1, y1, x2, y2, color, fake::record().presents});
  return 0;
}

int draw_boxes(const Area* boxes, size_t count, Color color) {
  for (size_t i = 0; i < count; ++i)
    the_state.boxes.push_back({boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2, color, fake::record().presents});
  return 0;
}

namespace {
std::vector<Onset> scripted_onsets() {
  std::vector<Onset> onsets;
  for (double ms : the_state.onsets_ms) onsets.push_back({ms, 1.0f});
  return onsets;
}
}  // namespace

namespace {
OnsetsThen analysis_then;  // run once, when the result is first asked for
// The callback gets the filled list, then is cleared so that asking again does not repeat it.
void finish_analysis(std::vector<Onset>& onsets) {
  onsets = scripted_onsets();
  if (analysis_then) analysis_then(onsets);
  analysis_then = nullptr;
}
}  // namespace

std::vector<Onset> find_onsets(const PcmBuffer&) { return scripted_onsets(); }
void onset_analysis_start(std::shared_ptr<const PcmBuffer>, AddedSound, OnsetsThen then) { analysis_then = std::move(then); }
bool onset_analysis_done(std::vector<Onset>& onsets) {
  // The callback stays pending here; onset_analysis_wait ignores this flag.
  if (the_state.analysis_unfinished) return false;
  finish_analysis(onsets);
  return true;
}
void onset_analysis_wait(std::vector<Onset>& onsets) { finish_analysis(onsets); }
bool onset_analysis_finish(std::vector<Onset>& onsets, int) { return onset_analysis_done(onsets); }

#include "platform/stretch.h"

namespace {
bool slow_running = false;
int64_t slow_from = 0;
double slow_speed = 1, slow_started_ms = 0, slow_length = 0;
}  // namespace

bool slow_start(std::shared_ptr<const PcmBuffer> pcm, int64_t from_frame, double speed) {
  the_state.slow_starts.push_back({from_frame, speed});
  slow_running = true;
  slow_from = from_frame;
  slow_speed = speed;
  slow_started_ms = fake::now_ms();
  slow_length = static_cast<double>(pcm->size() / kPcmChannels);
  return true;
}

int64_t slow_heard_frame() {
  if (!slow_running) return -1;
  // At speed 0.5, 1000 ms adds kPcmRate / 2 source frames.
  return static_cast<int64_t>(std::min(
      slow_length, slow_from + (fake::now_ms() - slow_started_ms) * kPcmRate / 1000.0 * slow_speed));
}

void slow_stop() { slow_running = false; }
