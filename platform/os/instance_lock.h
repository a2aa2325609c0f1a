// instance_lock.h — one recorder (of any of the three programs) per user at a
// time. instance_lock.cpp on Linux, instance_lock_windows.cpp on Windows.
#pragma once

bool instance_lock_take();     // false, with one stderr line, while another recorder runs
void instance_lock_release();  // safe when not taken
