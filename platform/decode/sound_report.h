// sound_report.h — why a sound failed to load, or a warning about what was
// kept: what every reader fills and the loader prints as one stderr line.
#pragma once

#include <string>

struct SoundReport {
  std::string why;
  std::string warning;
};
bool sound_fail(SoundReport& report, std::string why);  // sets why, returns false
std::string sound_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
