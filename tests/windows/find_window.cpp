// find_window.exe CLASS TITLE — exits 0 when a top-level window of that class and title exists,
// 1 when none does. Run under Wine beside a recorder by tests/e2e/test_windows.py.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  return FindWindowW(argv[1], argv[2]) ? 0 : 1;
}
