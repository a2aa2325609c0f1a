// sound.h — sounds decoded into memory (the rest while the start plays) and played through one mixer.
//
// The format is found from the content: PCM WAVE, other WAVE, Ogg Vorbis, MP3.
// A name that fails in UTF-8 is tried again in Shift-JIS bytes.
#pragma once

int load_sound(const char* file_name);               // handle >= 0, or -1 when missing or undecodable
int play_sound(int handle, int from_start);          // background, not looped; 1 = from the beginning, 0 = from the current position
int stop_sound(int handle);                          // silences at once, keeps the position
int sound_position_ms(int handle);                   // position heard, truncated; the end once played out; -1 for a bad handle
int set_sound_position_ms(int position_ms, int handle);  // moves a stopped sound
