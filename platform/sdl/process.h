// process.h — what the process needs around SDL's start and end where Linux
// and Windows differ: signals, the timer resolution, the console, SDL's video
// driver choice (process.cpp, process_windows.cpp).
#pragma once

void process_setup();     // before SDL_Init
void process_teardown();  // after SDL_Quit
