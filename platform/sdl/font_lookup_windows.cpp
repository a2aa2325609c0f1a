// font_lookup_windows.cpp — the default font on Windows, without fontconfig:
//   1. "ＭＳ ゴシック" in %WINDIR%\Fonts\msgothic.ttc: the face of the collection
//      whose family is MS Gothic (the file also holds MS UI Gothic and MS PGothic,
//      which are not monospaced);
//   2. a face named MS Gothic in any installed font file;
//   3. any installed face with kana whose half-width characters share one width and
//      full-width ones twice that.
// Installed means the system fonts folder and the per-user one
// (%LOCALAPPDATA%\Microsoft\Windows\Fonts). Files are taken in name order.
#include <SDL_ttf.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/os/files.h"  // to_utf8
#include "platform/sdl/font_lookup.h"

namespace {

constexpr int kProbePixels = 16;
constexpr long kMaxFacesPerFile = 16;

// The system's Windows folder: GetWindowsDirectoryW gives a private one per user on a
// Remote Desktop session host, which holds no fonts.
std::wstring windows_fonts_folder() {
  wchar_t buffer[MAX_PATH];
  const UINT n = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\Fonts";
  return std::wstring(buffer, n) + L"\\Fonts";
}

std::wstring user_fonts_folder() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(buffer, n) + L"\\Microsoft\\Windows\\Fonts";
}

bool is_font_file(const std::wstring& name) {
  if (name.size() < 4) return false;
  std::wstring ext = name.substr(name.size() - 4);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
  return ext == L".ttf" || ext == L".ttc" || ext == L".otf";
}

void list_font_files(const std::wstring& folder, std::vector<std::string>& files) {
  if (folder.empty()) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> names;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && is_font_file(found.cFileName))
      names.push_back(found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  for (const std::wstring& name : names) files.push_back(to_utf8(folder + L"\\" + name));
}

bool is_ms_gothic(TTF_Font* font) {
  const char* family = TTF_FontFaceFamilyName(font);
  if (!family) return false;
  const std::string name = family;
  return name == "MS Gothic" || name == "ＭＳ ゴシック";
}

int advance(TTF_Font* font, char32_t c) {
  int minx, maxx, miny, maxy, advance = -1;
  if (!TTF_GlyphIsProvided32(font, c) || TTF_GlyphMetrics32(font, c, &minx, &maxx, &miny, &maxy, &advance) != 0)
    return -1;
  return advance;
}

// Monospaced as a Japanese screen font is: every half-width character one cell, kana
// two. (Such fonts seldom mark themselves fixed-pitch, as their widths are two.)
bool is_japanese_monospace(TTF_Font* font) {
  const int cell = advance(font, U'M');
  return cell > 0 && advance(font, U'i') == cell && advance(font, U'あ') == 2 * cell &&
         advance(font, U'漢') == 2 * cell;
}

// The first face of the file that passes the test; -1 when none does.
template <typename Test>
long find_face(const std::string& file, Test test) {
  for (long face = 0; face < kMaxFacesPerFile; ++face) {
    TTF_Font* font = TTF_OpenFontIndex(file.c_str(), kProbePixels, face);
    if (!font) break;  // past the last face, or not a font at all
    const bool pass = test(font);
    TTF_CloseFont(font);
    if (pass) return face;
  }
  return -1;
}

}  // namespace

bool find_default_font(FontChoice& choice) {
  const std::wstring system_folder = windows_fonts_folder();
  const std::string ms_gothic = to_utf8(system_folder + L"\\msgothic.ttc");
  long face = find_face(ms_gothic, is_ms_gothic);
  if (face >= 0) {
    choice = FontChoice{ms_gothic, face};
    return true;
  }
  std::vector<std::string> files;
  list_font_files(system_folder, files);
  list_font_files(user_fonts_folder(), files);
  for (const std::string& file : files) {
    if ((face = find_face(file, is_ms_gothic)) >= 0) {
      choice = FontChoice{file, face};
      return true;
    }
  }
  for (const std::string& file : files) {
    if ((face = find_face(file, is_japanese_monospace)) >= 0) {
      choice = FontChoice{file, face};
      return true;
    }
  }
  return false;
}
