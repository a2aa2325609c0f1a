// window.h — the recorder's window and frame cycle.
//
// One 640 x 480 window titled "DxLib", fixed unless the program asks for one
// that can grow before it starts (take_review). Drawing goes into a back buffer
// that becomes visible only when presented; presenting waits for a 60 Hz
// blank so a loop that presents every iteration runs at 60.00 per second.
// While the window is inactive or minimised, the message pump and every
// drawing call hold (handling events, 1 ms per pass) until it is active again.
// All calls return 0 on success and -1 on failure unless stated otherwise.
#pragma once

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kBackBuffer = -2;  // drawing-target selector of the back buffer

int ChangeWindowMode(int windowed);  // 1 = windowed; kept for the start-up sequence, always windowed
int platform_start();                // window, renderer, font, audio, single-instance lock; -1 and one stderr line on failure
int select_draw_target(int target);  // kBackBuffer is the only target; 0 on success
int pump_messages();                 // 0 while the window is open; non-zero once closed or quit
int keep_window_open();              // after a close of the window: it stays open and the pump reports 0 again; -1 after a quit (a signal), which stays
void clear_screen();                 // back buffer to black
void present();                      // draws the on-screen log, shows the back buffer, waits for the blank
void platform_end();                 // closes everything; safe to call twice or after a close
long held_inactive_ms();             // total milliseconds spent held while the window was inactive
// Before platform_start: the window opens at width x height (0 x 0: as large as fits the screen
// comfortably), at least 640 x 480, and can be resized and maximised.
void ask_for_resizable_window(int width = 0, int height = 0);
void screen_size(int& width, int& height);  // the back buffer's size now; 640 x 480 for a fixed window
