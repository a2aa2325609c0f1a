// window.cpp — the window, the back buffer, the message pump and the 60 Hz blank.
//
// Drawing goes through SDL's software renderer into the window's own 640 x 480
// surface, which is the back buffer: nothing shows until present pushes it
// to the screen. At this size the software path is cheaper than any GPU
// round trip, gives exact pixels, and never pulls in a GL stack on machines
// (or virtual X servers) that only emulate one. The blank is our own 60 Hz clock on the monotonic
// clock, so presenting every iteration gives 60.00 iterations per second on
// any display, virtual X servers included (blank_grid.h, docs/audio-timing.md).
// Clearing touches only what was drawn since the last clear (the readouts, in
// an idle loop): the rest of the back buffer is still black. While a movie
// covers the window, the clear is left to the next drawing call, and dropped
// when that call paints opaquely over all of it: the movie's blit repaints
// every pixel the clear would have blackened.
// The software renderer draws straight into the window's surface and a present
// only shows it, so the back buffer keeps its pixels from one frame to the next
// until the surface is made anew (a size change). An opaque cover whose content
// has not changed since it was last painted over the same area is therefore
// repainted only where something was drawn or cleared over it since.
// A present pushes to the screen only what changed in the back buffer since the
// last one (an idle frame of the recorders: the readouts' corner), so the
// display server copies that, not the whole window, 60 times a second.
// A window that can grow (take_review's) has a back buffer of its current size: the surface SDL
// makes anew at every size change, with nothing assumed of its content.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/os/monotonic_clock.h"
#include "platform/sdl/blank_grid.h"
#include "platform/sdl/input_events.h"
#include "platform/sdl/text_overlay.h"
#include "platform/sdl/video.h"
#include "platform/sdl/window_size.h"
#include "platform/window.h"

namespace {

constexpr const char* kTitle = "DxLib";

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
bool first_frame_shown = false;
bool resizable = false;
int asked_width = 0, asked_height = 0;
SDL_Rect whole_screen{0, 0, kScreenWidth, kScreenHeight};  // the back buffer
// Reported under RECORDER_TRACE: presents, blanks that passed with no new present (missed), and
// each frame's work from the blank before it to its present.
int64_t presents = 0, missed_blanks = 0, last_blank_ns = -1, work_ns = 0, longest_work_ns = 0;
bool tracing_presents = false;
bool closed = false;
bool quit = false;  // a quit (a signal, the console's Ctrl+C) rather than the window's close button
bool active = true;
long held_ms = 0;
BlankGrid blank_grid;  // when each iteration of the loop is shown (blank_grid.h)
SDL_Rect drawn = whole_screen;  // what may not be black: drawn since the last clear
SDL_Rect clear_due{};       // cleared by clear_screen but not yet blackened: done by the next drawing
bool covered_since_clear = false;  // an opaque cover was drawn since the last clear
// The last opaque cover painted and what was drawn or cleared over it since; no cover when the
// back buffer may not hold it any more.
bool cover_kept = false;
SDL_Rect cover_area{};
uint64_t cover_content = 0;
SDL_Rect drawn_over_cover{};
uint64_t last_content = 0;
void (*movie_focus_hook)(bool active) = nullptr;
void (*movie_end_hook)() = nullptr;
// The message pump and the key read always handle pending events; a drawing call only when the
// last handling is older than this. A frame's drawing calls come within a fraction of it after the
// pump and the key read, and each handling is a round of X (or Windows) calls, several a frame.
constexpr int64_t kEventsFreshNs = 1000000;
int64_t events_handled_ns = 0;
// Changed in the back buffer since the screen last showed it, in a few areas: the readouts in one
// corner and a note's echo in another are two small ones, not the window between them.
constexpr size_t kMaxUnshownAreas = 4;
std::vector<SDL_Rect> unshown{whole_screen};
std::vector<SDL_Rect> last_shown;

int64_t area_of(const SDL_Rect& r) { return static_cast<int64_t>(r.w) * r.h; }

void note_unshown(const SDL_Rect& area) {
  SDL_Rect changed;
  if (!SDL_IntersectRect(&area, &whole_screen, &changed)) return;
  for (SDL_Rect& known : unshown) {
    if (SDL_HasIntersection(&known, &changed)) {
      SDL_UnionRect(&known, &changed, &known);
      return;
    }
  }
  if (unshown.size() < kMaxUnshownAreas) {
    unshown.push_back(changed);
    return;
  }
  // No room: it joins the area that grows least by it.
  SDL_Rect* best = &unshown[0];
  int64_t least_growth = INT64_MAX;
  for (SDL_Rect& known : unshown) {
    SDL_Rect joined;
    SDL_UnionRect(&known, &changed, &joined);
    if (area_of(joined) - area_of(known) < least_growth) {
      least_growth = area_of(joined) - area_of(known);
      best = &known;
    }
  }
  SDL_UnionRect(best, &changed, best);
}

void show_back_buffer() {
  SDL_RenderPresent(renderer);
  unshown.clear();
  last_shown.assign(1, whole_screen);
}

// Pushes what changed since the screen last showed the back buffer, and only that.
void show_changes() {
  SDL_RenderFlush(renderer);
  last_shown = unshown;
  if (!unshown.empty()) SDL_UpdateWindowSurfaceRects(window, unshown.data(), static_cast<int>(unshown.size()));
  unshown.clear();
}

void add_rect(SDL_Rect& to, const SDL_Rect& area) {
  if (SDL_RectEmpty(&area)) return;
  if (SDL_RectEmpty(&to))
    to = area;
  else
    SDL_UnionRect(&to, &area, &to);
}

void forget_cover() {
  cover_kept = false;
  drawn_over_cover = SDL_Rect{};
}

// Keeps the draw colour: a clear left for later runs inside another drawing call.
void fill_black(const SDL_Rect& area) {
  Uint8 r = 0, g = 0, b = 0, a = 255;
  SDL_GetRenderDrawColor(renderer, &r, &g, &b, &a);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderFillRect(renderer, &area);
  SDL_SetRenderDrawColor(renderer, r, g, b, a);
  add_rect(drawn_over_cover, area);
  note_unshown(area);
}

void finish_clear() {
  if (SDL_RectEmpty(&clear_due)) return;
  fill_black(clear_due);
  clear_due = SDL_Rect{};
}

void wait_for_blank() {
  const int64_t now = monotonic_ns();
  const int64_t show = blank_grid_show_ns(blank_grid, now);
  ++presents;
  if (last_blank_ns >= 0 && blank_grid.epoch_ns >= 0) {
    const int64_t work = now - last_blank_ns;
    work_ns += work;
    longest_work_ns = std::max(longest_work_ns, work);
    // Blanks are 1/60 s apart, but their times are rounded to the nanosecond: count to the nearest.
    const int64_t blanks = ((show - last_blank_ns) * kBlanksPerSecond + 500000000) / 1000000000;
    if (blanks > 1) {
      missed_blanks += blanks - 1;
      if (tracing_presents) {
        const int64_t wall = wall_clock_ns();
        std::fprintf(stderr, "trace: present %lld blanks late at %lld.%09lld, its frame's work %.1f ms\n",
                     static_cast<long long>(blanks - 1), static_cast<long long>(wall / 1000000000),
                     static_cast<long long>(wall % 1000000000), work / 1e6);
      }
    }
  }
  last_blank_ns = blank_grid.epoch_ns >= 0 ? show : -1;
  sleep_until_ns(show);
}

// The back buffer is the window's surface: its size is the window's, in pixels.
void take_window_size() {
  int width = kScreenWidth, height = kScreenHeight;
  if (resizable && window) SDL_GetWindowSize(window, &width, &height);
  whole_screen = SDL_Rect{0, 0, width, height};
}

void set_active(bool now_active) {
  if (now_active == active) return;
  active = now_active;
  if (movie_focus_hook) movie_focus_hook(active);
}

void fail_open(const char* what) {
  std::fprintf(stderr, "recorder: %s: %s\n", what, SDL_GetError());
  window_close();
}

}  // namespace

int window_open() {
  closed = false;
  quit = false;
  active = true;
  held_ms = 0;
  presents = missed_blanks = work_ns = longest_work_ns = 0;
  last_blank_ns = -1;
  tracing_presents = std::getenv("RECORDER_TRACE") != nullptr;
  whole_screen = SDL_Rect{0, 0, kScreenWidth, kScreenHeight};
  drawn = whole_screen;
  clear_due = SDL_Rect{};
  covered_since_clear = false;
  forget_cover();
  unshown.assign(1, whole_screen);
  blank_grid = BlankGrid{};
  // Closing the window is then its close event alone, and SDL_QUIT only a quit: a program that asks
  // before it ends can keep the window open (keep_window_open).
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) {
    fail_open("cannot start the video system (no display?)");
    return -1;
  }
  SDL_InitSubSystem(SDL_INIT_JOYSTICK);  // optional: a gamepad press also answers the wait for a key
  SDL_DisableScreenSaver();
  SDL_StopTextInput();  // no input method for this window

  if (resizable) {
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{};
    const WindowSize size = opening_window_size(usable.w, usable.h, asked_width, asked_height);
    window = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width, size.height,
                              SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (window) SDL_SetWindowMinimumSize(window, kMinimumWindowWidth, kMinimumWindowHeight);
  } else {
    window = SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kScreenWidth, kScreenHeight,
                              SDL_WINDOW_HIDDEN);
  }
  if (!window) {
    fail_open("cannot create the window");
    return -1;
  }
  take_window_size();
  drawn = whole_screen;
  unshown.assign(1, whole_screen);
  renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer) {
    fail_open("no usable renderer");
    return -1;
  }
  return 0;
}

void window_show() {
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  forget_cover();
  SDL_ShowWindow(window);
  SDL_RaiseWindow(window);
  show_back_buffer();
}

int select_draw_target(int target) {
  if (!renderer || target != kBackBuffer) return -1;
  return SDL_SetRenderTarget(renderer, nullptr) == 0 ? 0 : -1;
}

void handle_pending_events() {
  if (!window) return;
  events_handled_ns = monotonic_ns();
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    input_handle_event(event);
    if (event.type == SDL_QUIT) closed = quit = true;
    if (event.type == SDL_JOYDEVICEADDED) SDL_JoystickOpen(event.jdevice.which);
    if (event.type != SDL_WINDOWEVENT) continue;
    switch (event.window.event) {
      case SDL_WINDOWEVENT_CLOSE: closed = true; break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
      case SDL_WINDOWEVENT_MINIMIZED: set_active(false); break;
      case SDL_WINDOWEVENT_FOCUS_GAINED: set_active(true); break;
      case SDL_WINDOWEVENT_RESTORED:
        if (SDL_GetKeyboardFocus() == window) set_active(true);
        break;
      case SDL_WINDOWEVENT_EXPOSED: show_back_buffer(); break;
      case SDL_WINDOWEVENT_SIZE_CHANGED:  // the renderer takes a new surface, of unknown content
        take_window_size();
        drawn = whole_screen;
        forget_cover();
        unshown.assign(1, whole_screen);
        break;
      default: break;
    }
  }
}

void hold_while_inactive() {
  if (active && !closed && monotonic_ns() - events_handled_ns < kEventsFreshNs) return;
  handle_pending_events();
  if (active || closed) return;
  const int64_t held_from = monotonic_ns();
  while (!active && !closed) {
    sleep_ms(1);
    handle_pending_events();
  }
  const int64_t held_ns = monotonic_ns() - held_from;
  held_ms += static_cast<long>(held_ns / 1000000);
  blank_grid_hold(blank_grid, held_ns);
  last_blank_ns = -1;  // the loop stood still: no blank was missed
  if (!closed) show_back_buffer();
}

int pump_messages() {
  blank_grid_pump(blank_grid, monotonic_ns());
  handle_pending_events();
  hold_while_inactive();
  return closed ? 1 : 0;
}

int keep_window_open() {
  if (!window || quit) return -1;
  closed = false;
  return 0;
}

void clear_screen() {
  if (!renderer) return;
  hold_while_inactive();
  finish_clear();
  // Without a cover in the last frame nothing would be saved: clear at once.
  if (covered_since_clear) {
    clear_due = drawn;
  } else if (!SDL_RectEmpty(&drawn)) {
    fill_black(drawn);
  }
  drawn = SDL_Rect{};
  covered_since_clear = false;
}

void video_note_drawn(const SDL_Rect& area) {
  finish_clear();
  SDL_Rect on_screen;
  if (!SDL_IntersectRect(&area, &whole_screen, &on_screen)) return;
  add_rect(drawn, on_screen);
  add_rect(drawn_over_cover, on_screen);
  note_unshown(on_screen);
}

uint64_t video_new_content() { return ++last_content; }

SDL_Rect video_begin_cover(const SDL_Rect& area, uint64_t content) {
  SDL_Rect left;
  if (!SDL_RectEmpty(&clear_due) && SDL_IntersectRect(&area, &clear_due, &left) && SDL_RectEquals(&left, &clear_due))
    clear_due = SDL_Rect{};  // all of it is painted over: no need to blacken it first
  finish_clear();  // a clear reaching outside the cover is done first, and counts as drawn over it
  SDL_Rect repaint = area;
  if (cover_kept && content == cover_content && SDL_RectEquals(&area, &cover_area) &&
      !SDL_IntersectRect(&drawn_over_cover, &area, &repaint))
    repaint = SDL_Rect{};  // nothing drawn over it: the back buffer still shows it whole
  covered_since_clear = true;
  SDL_Rect on_screen;
  if (SDL_IntersectRect(&area, &whole_screen, &on_screen)) add_rect(drawn, on_screen);
  note_unshown(repaint);  // the rest of it already shows the same
  cover_kept = true;
  cover_area = area;
  cover_content = content;
  drawn_over_cover = SDL_Rect{};
  return repaint;
}

void present() {
  if (!renderer) return;
  hold_while_inactive();
  finish_clear();
  text_draw_log();
  show_changes();
  if (!first_frame_shown) {
    first_frame_shown = true;
    // For the start-up benchmark: when the first frame reached the screen, on the wall clock.
    if (tracing_presents) {
      const int64_t now = wall_clock_ns();
      std::fprintf(stderr, "trace: first frame presented at %lld.%09lld\n", static_cast<long long>(now / 1000000000),
                   static_cast<long long>(now % 1000000000));
    }
  }
  wait_for_blank();
}

void window_hook_movies(void (*on_focus)(bool active), void (*on_end)()) {
  movie_focus_hook = on_focus;
  movie_end_hook = on_end;
  if (on_focus) on_focus(active);
}

void window_end_movies() {
  if (movie_end_hook) movie_end_hook();
}

void window_close() {
  if (window && tracing_presents)
    std::fprintf(stderr, "trace: presents %lld, blanks missed %lld, work per frame mean %.2f ms, longest %.2f ms\n",
                 static_cast<long long>(presents), static_cast<long long>(missed_blanks),
                 presents > 1 ? work_ns / 1e6 / static_cast<double>(presents - 1) : 0.0, longest_work_ns / 1e6);
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
  renderer = nullptr;
  window = nullptr;
}

long held_inactive_ms() { return held_ms; }

void ask_for_resizable_window(int width, int height) {
  resizable = true;
  asked_width = width;
  asked_height = height;
}

void screen_size(int& width, int& height) {
  width = whole_screen.w;
  height = whole_screen.h;
}

SDL_Renderer* video_renderer() { return renderer; }
std::vector<SDL_Rect> video_last_shown() { return last_shown; }
SDL_Window* video_window() { return window; }
bool window_was_closed() { return closed; }
