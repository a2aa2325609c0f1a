// console_run.exe PROGRAM — runs PROGRAM as if started from a command prompt: in a console of its own,
// with this program's standard handles (so its stderr goes where ours goes). A line on standard input
// then sends Ctrl+C into the console ("b...": Ctrl+Break). Exits with PROGRAM's status.
// Run under Wine by tests/e2e/test_windows.py.
#include <windows.h>

#include <string>

namespace {

BOOL WINAPI swallow(DWORD) { return TRUE; }  // Ctrl+C is for the program, not for us

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE),
               err = GetStdHandle(STD_ERROR_HANDLE);
  FreeConsole();
  if (!AllocConsole()) return 3;
  SetConsoleCtrlHandler(swallow, TRUE);  // a handler, not the ignore flag: children inherit that flag

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = err;
  SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  std::wstring command = L"\"" + std::wstring(argv[1]) + L"\"";
  // The program ends with us, however we end: a test that fails must not leave it running.
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(argv[1], command.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &child))
    return 4;
  if (job) AssignProcessToJobObject(job, child.hProcess);
  ResumeThread(child.hThread);

  char line[16];
  DWORD got = 0;
  if (ReadFile(in, line, sizeof line, &got, nullptr) && got > 0)
    GenerateConsoleCtrlEvent(line[0] == 'b' ? CTRL_BREAK_EVENT : CTRL_C_EVENT, 0);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(child.hProcess, &status);
  return static_cast<int>(status);
}
