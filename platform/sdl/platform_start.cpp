// platform_start.cpp — the platform's start and end (platform/window.h), in
// the one order each service needs: the instance lock before anything shows,
// the clock and the random seed before the loop reads them, SDL's hints before
// SDL starts, the window before the text and the mixer, and the reverse at the
// end with every movie and sound released before the mixer closes.
#include <chrono>

#include "platform/audio/mixer.h"
#include "platform/audio/sound_handles.h"
#include "platform/os/instance_lock.h"
#include "platform/os/monotonic_clock.h"
#include "platform/random.h"
#include "platform/sdl/input_events.h"
#include "platform/sdl/process.h"
#include "platform/sdl/text_overlay.h"
#include "platform/sdl/video.h"
#include "platform/window.h"

namespace {

bool started = false;

unsigned seed_from_clock() {
  return static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

int ChangeWindowMode(int) { return 0; }

int platform_start() {
  if (started) return 0;
  if (!instance_lock_take()) return -1;
  started = true;
  process_setup();
  clock_start();
  random_seed(seed_from_clock());

  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // The mixer's 10 ms period leaves little slack: ask for real-time scheduling of the
  // audio thread (granted to root, or through rtkit) so a busy machine does not make the music stutter.
  SDL_SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "1");
  if (window_open() != 0 || text_start() != 0) {
    platform_end();
    return -1;
  }
  mixer_open();
  input_reset();
  window_show();
  return 0;
}

void platform_end() {
  window_end_movies();
  sound_end_all();
  mixer_close();
  text_end();
  window_close();
  if (started) {
    SDL_EnableScreenSaver();
    SDL_Quit();
    process_teardown();
  }
  started = false;
  instance_lock_release();
}
