// process_windows.cpp — the Windows side of process.h.
//
// SDL's window class is registered under the instance lock's name
// (instance_lock_windows.cpp).
//
// The programs are GUI-subsystem executables, so a double click in Explorer
// gives the window and nothing else. Started from a console, they attach to
// it: the one-line causes on stderr show there, and Ctrl+C, Ctrl+Break or
// closing that console ends the run the way closing the window does (the
// handler asks the main loop to quit and holds the console's kill back until
// the platform has ended, so every record is kept).
#include "platform/sdl/process.h"

#include <SDL.h>
#include <windows.h>

#include <cstdio>

namespace {

constexpr const char* kWindowClass = "D123987X";
constexpr DWORD kConsoleGraceMs = 4500;  // Windows ends a process 5 s after a console close

HANDLE platform_ended = nullptr;  // manual-reset event, set by process_teardown
bool timer_raised = false;

BOOL WINAPI on_console_event(DWORD event) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);  // thread-safe; the main loop ends at its next pump
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Close, log-off, shut-down: the process is ended once this returns, so wait
  // for the main loop to close the note file and the platform; the main
  // thread's own exit then ends the process with its status.
  if (platform_ended && WaitForSingleObject(platform_ended, kConsoleGraceMs) == WAIT_OBJECT_0) Sleep(kConsoleGraceMs);
  return TRUE;
}

// Started from a console (cmd, PowerShell), a GUI-subsystem program is not
// attached to it: join the parent's console when there is one, so that its
// Ctrl+C and its closing reach the handler, and write stderr there unless it
// was redirected to a file or a pipe (`2> log.txt`), which stays as it is.
void attach_parent_console() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // no console: started from Explorer
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  const DWORD type = (err != nullptr && err != INVALID_HANDLE_VALUE) ? GetFileType(err) : FILE_TYPE_UNKNOWN;
  if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) return;
  if (std::freopen("CONOUT$", "w", stderr)) setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace

void process_setup() {
  attach_parent_console();
  if (!platform_ended) platform_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(platform_ended);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  timer_raised = timeBeginPeriod(1) == TIMERR_NOERROR;
  SDL_SetMainReady();  // main() is ours, not SDL_main's
  SDL_RegisterApp(kWindowClass, 0, GetModuleHandleW(nullptr));
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "windows");
}

void process_teardown() {
  SDL_UnregisterApp();
  if (timer_raised) timeEndPeriod(1);
  timer_raised = false;
  std::fflush(stderr);
  if (platform_ended) SetEvent(platform_ended);
}
