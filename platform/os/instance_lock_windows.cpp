// instance_lock_windows.cpp — the single-instance lock on Windows: the named
// mutex "Local\D123987X" (one per logged-in session), which dies with the
// process however it ends. SDL's window class is registered under the same
// name (process_windows.cpp).
#include "platform/os/instance_lock.h"

#include <windows.h>

#include <cstdio>

namespace {

constexpr const wchar_t* kInstanceMutex = L"Local\\D123987X";  // shared by all three programs
HANDLE instance_mutex = nullptr;

}  // namespace

bool instance_lock_take() {
  instance_mutex = CreateMutexW(nullptr, FALSE, kInstanceMutex);
  if (!instance_mutex) {
    std::fprintf(stderr, "recorder: cannot create the instance lock: error %lu\n", GetLastError());
    return false;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "recorder: another recorder is already running\n");
    CloseHandle(instance_mutex);
    instance_mutex = nullptr;
    return false;
  }
  return true;
}

void instance_lock_release() {
  if (instance_mutex) CloseHandle(instance_mutex);
  instance_mutex = nullptr;
}
