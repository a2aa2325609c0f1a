// system.h — what the SDL services need from the operating system where
// Linux and Windows differ: the single-instance lock, process set-up, opening
// files by their UTF-8 names, the wall clock and the font lookup.
//
// system.cpp and font_lookup.cpp hold the Linux side; system_windows.cpp and
// font_lookup_windows.cpp the Windows side; the build picks one of each.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

bool instance_lock_take();     // false, with one stderr line, while another recorder runs
void instance_lock_release();  // safe when not taken

void system_start();  // before SDL_Init: signals, timer resolution, console, SDL's video driver choice
void system_end();    // after SDL_Quit

int open_read_only(const std::string& utf8_path);  // a file descriptor, or -1 with errno set
bool path_exists(const std::string& utf8_path);    // anything of that name: file, folder, device
int64_t wall_clock_ns();                           // nanoseconds since 1970 (traces only)

struct FontChoice {
  std::string file;  // UTF-8 path, as SDL_ttf takes it
  long face = 0;     // face index inside a font collection (.ttc)
};
bool find_default_font(FontChoice& choice);  // false when no usable Japanese font is installed

#ifdef _WIN32
ssize_t pread(int fd, void* buffer, size_t count, int64_t offset);  // the C runtime lacks it
#endif
