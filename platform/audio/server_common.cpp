// server_common.cpp — see server_common.h.
#include "platform/audio/server_common.h"

#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#endif

void ask_for_real_time() {
#ifndef _WIN32  // the server outputs are Linux's; SDL's own thread sets its priority on Windows
  static thread_local bool asked = false;
  if (asked) return;
  asked = true;
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_RR);
  pthread_setschedparam(pthread_self(), SCHED_RR, &param);  // refused: the buffer alone rides out what it can
#endif
}

AwayClock away_from(int64_t noted_played, int64_t note_ns, int64_t now_ns) {
  if (note_ns < 0 || note_ns > now_ns) return AwayClock{noted_played, now_ns, -1};
  return AwayClock{noted_played, note_ns, -1};
}

AwayClock away_on_time(const ClockFollower& f, int64_t noted_played, int64_t note_ns, int64_t now_ns) {
  if (f.best == INT64_MIN || f.epoch_ns < 0) return away_from(noted_played, note_ns, now_ns);
  return AwayClock{f.best, f.epoch_ns, -1};  // the alignment is the played frame at the follower's epoch
}

int64_t away_played(const AwayClock& c, int64_t now_ns) {
  return c.played + frames_in_ns(std::max<int64_t>(0, now_ns - c.at_ns));
}

int64_t stand_in_frames(const AwayClock& c, int64_t rendered, int64_t ahead, int64_t now_ns) {
  return std::max<int64_t>(0, away_played(c, now_ns) + ahead - rendered);
}

int64_t stream_begins_at(const AwayClock& c, int64_t rendered, int64_t now_ns) {
  return is_away(c) ? std::min(rendered, away_played(c, now_ns)) : rendered;
}

void stream_start_ended(AwayClock& c, bool playing, int64_t now_ns) {
  if (playing && is_away(c)) c.back_ns = now_ns;
}

bool handed_over(const AwayClock& c, int64_t output_played, int64_t now_ns) {
  return output_played + kFollowToleranceFrames >= away_played(c, now_ns) || now_ns - c.back_ns >= kHandOverNs;
}

int64_t handover_played(const AwayClock& c, int64_t output_played, int64_t now_ns) {
  return std::max(output_played, away_played(c, now_ns));
}

bool note_callback(SteadyCallbacks& s, int64_t now_ns, int64_t period_ns) {
  if (s.last_ns < 0 || now_ns - s.last_ns > 2 * period_ns) {
    s.first_ns = now_ns;
    s.count = 0;
  }
  s.last_ns = now_ns;
  ++s.count;
  // The run's span: its oldest kSteadyCallbacks would do, but a run that began with a burst only
  // grows, so the whole run counts; once steady it stays so until a gap.
  return s.count >= kSteadyCallbacks && now_ns - s.first_ns >= (kSteadyCallbacks - 1) * period_ns * 3 / 4;
}

void reconnect_start(ReconnectTimer& r, int64_t now_ns) {
  r.next_ns = now_ns;
  r.attempts = 0;
}

bool reconnect_due(ReconnectTimer& r, int64_t now_ns) {
  if (r.next_ns < 0 || now_ns < r.next_ns) return false;
  r.next_ns = now_ns + kReconnectEveryNs;  // a late attempt is no reason for a burst of them
  ++r.attempts;
  return true;
}

void reconnect_done(ReconnectTimer& r) { r = ReconnectTimer{}; }
