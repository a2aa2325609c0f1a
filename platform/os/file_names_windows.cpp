// file_names_windows.cpp — the names a media file may have on disk, on Windows.
//
// Windows keeps names in UTF-16, and an archive made on Japanese Windows
// unpacks there with its names already right, so the UTF-8 name is the only
// candidate. The Shift-JIS form (code page 932) is still made for callers
// that want it.
#include "platform/os/file_names.h"

#include <windows.h>

#include "platform/os/files.h"

std::string utf8_to_shift_jis(const std::string& utf8_name) {
  const std::wstring wide = to_wide(utf8_name);
  if (wide.empty()) return {};
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, &lossy);
  if (n <= 0 || lossy) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                      &lossy);
  return lossy ? std::string() : out;
}

std::vector<std::string> media_name_candidates(const std::string& utf8_name) { return {utf8_name}; }
