// file_names.cpp — the names a media file may have on disk.
//
// The Shift-JIS form is made with glibc's iconv. CP932 (Microsoft's Shift-JIS,
// what Japanese Windows writes in file names and archives) is preferred: it
// keeps '\' and '~' as the ASCII bytes and knows the NEC/IBM extensions such
// as circled digits. Plain SHIFT_JIS is the fallback where CP932 is missing.
// A name with a character neither can encode, or invalid UTF-8, has no
// Shift-JIS form (empty string).

#include "platform/os/file_names.h"

#include <iconv.h>

#include <cerrno>

namespace {

iconv_t open_shift_jis() {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("SHIFT_JIS", "UTF-8");
  return cd;
}

}  // namespace

std::string utf8_to_shift_jis(const std::string& utf8_name) {
  if (utf8_name.empty()) return {};
  iconv_t cd = open_shift_jis();
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};

  // Shift-JIS never needs more than two bytes for a character, and UTF-8 uses
  // at least one, so twice the input always fits; E2BIG is handled anyway.
  std::string out(utf8_name.size() * 2 + 8, '\0');
  char* in_ptr = const_cast<char*>(utf8_name.data());
  size_t in_left = utf8_name.size();
  char* out_ptr = &out[0];
  size_t out_left = out.size();
  bool ok = true;
  while (in_left > 0) {
    if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<size_t>(-1)) continue;
    if (errno != E2BIG) {  // EILSEQ: not representable or not UTF-8; EINVAL: cut sequence
      ok = false;
      break;
    }
    const size_t used = out.size() - out_left;
    out.resize(out.size() * 2);
    out_ptr = &out[0] + used;
    out_left = out.size() - used;
  }
  if (ok && iconv(cd, nullptr, nullptr, &out_ptr, &out_left) == static_cast<size_t>(-1)) ok = false;
  iconv_close(cd);
  if (!ok) return {};
  out.resize(out.size() - out_left);
  return out;
}

std::vector<std::string> media_name_candidates(const std::string& utf8_name) {
  std::vector<std::string> names{utf8_name};
  std::string shift_jis = utf8_to_shift_jis(utf8_name);
  if (!shift_jis.empty() && shift_jis != utf8_name) names.push_back(std::move(shift_jis));
  return names;
}
